#include "utils/SentryEvent.h"

#include "utils/OsRandom.h"

#include <date/date.h>
#include <json/writer.h>

#include <chrono>
#include <random>
#include <utility>

namespace {

// The system clock as 100-nanosecond ticks since 1970-01-01 UTC.
std::int64_t ticks_since_epoch() {
    using ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    return std::chrono::duration_cast<ticks>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Default settings (one tab per level) except for numbers with a fraction:
// the only ones are times, and 17 significant digits would print the
// binary approximation of a microsecond ("...1229999") instead of it.
Json::StreamWriterBuilder make_builder(const char* indentation) {
    Json::StreamWriterBuilder builder;
    // With "decimal" this counts digits after the point, so 1700000000.123456 keeps its
    // microseconds.
    builder.settings_["precision"] = 6;
    builder.settings_["precisionType"] = "decimal";
    builder.settings_["indentation"] = indentation;
    return builder;
}

// One line, as the envelope's header, item header and payload each are.
const Json::StreamWriterBuilder& line_builder() {
    static const Json::StreamWriterBuilder builder = make_builder("");
    return builder;
}

} // namespace

void SentryEvent::append_breadcrumb(SentryBreadcrumb breadcrumb) {
    auto& values = breadcrumbs["values"];
    // Appending comes first: a 301st entry is added, then the oldest is erased, leaving 300.
    values.push_back(std::move(breadcrumb));
    if (values.size() > max_breadcrumbs)
        values.erase(values.begin());
}

void SentryEvent::reset_for_send() {
    // Drawn first, so if the random source throws, the event is still unchanged.
    event_id = new_event_id();
    culprit.clear();
    message.reset();
    timestamp = current_time_precise_seconds();
}

std::string new_event_id() {
    static constexpr char digits[] = "0123456789abcdef";
    std::string id(32, '0');
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (i == 12) {
            id[i] = '4';
            continue;
        }
        std::mt19937 generator(os_random_u32());
        std::uniform_int_distribution<int> digit(0, 15);
        id[i] = digits[digit(generator)];
    }
    return id;
}

std::int64_t current_time_seconds() {
    return ticks_since_epoch() / 10'000'000;
}

std::int64_t current_time_milliseconds() {
    return ticks_since_epoch() / 10'000;
}

double current_time_precise_seconds() {
    // The integer division drops the last tick digit before the conversion: 12345678 ticks become
    // 1234567 microseconds, then 1.234567.
    return static_cast<double>(ticks_since_epoch() / 10) / 1e6;
}

std::string event_to_json_text(const SentryEvent& event) {
    static const Json::StreamWriterBuilder builder = make_builder("\t");
    return Json::writeString(builder, component_write(event));
}

std::string event_to_json_line(const SentryEvent& event) {
    return Json::writeString(line_builder(), component_write(event));
}

std::string rfc3339_milliseconds(std::int64_t ms) {
    using std::chrono::milliseconds;
    const date::sys_time<milliseconds> time{milliseconds{ms}};
    // %T prints three decimals because the time point counts milliseconds: 1 gives
    // "1970-01-01T00:00:00.001Z".
    return date::format("%FT%TZ", time);
}

std::string event_envelope(const SentryEvent& event, std::string_view dsn,
                           std::int64_t sent_at_ms) {
    // Written first because the item header needs its byte count; JSON escapes line breaks inside
    // strings, so the payload stays one line.
    const std::string payload = event_to_json_line(event);

    Json::Value header(Json::objectValue);
    header["dsn"] = std::string(dsn);
    header["event_id"] = event.event_id;
    header["sent_at"] = rfc3339_milliseconds(sent_at_ms);
    Json::Value item(Json::objectValue);
    // Excludes the newline appended after the payload.
    item["length"] = static_cast<Json::UInt64>(payload.size());
    item["type"] = "event";

    std::string envelope = Json::writeString(line_builder(), header);
    envelope += '\n';
    envelope += Json::writeString(line_builder(), item);
    envelope += '\n';
    envelope += payload;
    envelope += '\n';
    return envelope;
}
