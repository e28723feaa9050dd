#include "utils/SentryEvent.h"

#include "utils/OsRandom.h"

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

const Json::StreamWriterBuilder& writer_builder() {
    // Default settings: one tab per level, 17 significant digits.
    static const Json::StreamWriterBuilder builder;
    return builder;
}

} // namespace

void SentryEvent::append_breadcrumb(SentryBreadcrumb breadcrumb) {
    auto& values = breadcrumbs["values"];
    values.push_back(std::move(breadcrumb));
    if (values.size() > max_breadcrumbs)
        values.erase(values.begin());
}

void SentryEvent::reset_for_send() {
    event_id = new_event_id();
    culprit.clear();
    message.reset();
    timestamp = current_time_seconds();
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

std::string event_to_json_text(const SentryEvent& event) {
    return Json::writeString(writer_builder(), component_write(event));
}
