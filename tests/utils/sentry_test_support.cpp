/*
 * Provides the working parts behind the error-report tests: recording and splitting log lines,
 * taking sent bodies apart, and a fixture that joins a local HTTP server, a network queue and a
 * hand-moved clock. SetUp scripts a successful answer and creates the queue, and make_client then
 * ties a client to all three. A test sends, calls finish() to let the queue drain, and only then
 * reads requests, counters and lines. TearDown drains the queue once more and searches the
 * recorded lines for the key.
 */
#include "sentry_test_support.h"

#include "logging/LogSystem.h"

#include <json/reader.h>

#include <memory>
#include <utility>

namespace tarvik::sentry_test {

// For "[Info: 10:20: A.cpp(12)] hi" the head is "Info: 10:20: A.cpp(12)", which gives level Info,
// file A.cpp and text hi. A line without this form comes back with only whole filled in.
LoggedLine parse_line(std::string_view line) {
    LoggedLine parsed;
    parsed.whole = std::string(line);
    const std::size_t close = line.find("] ");
    if (line.empty() || line[0] != '[' || close == std::string_view::npos)
        return parsed;
    const std::string_view head = line.substr(1, close - 1);
    parsed.level = std::string(head.substr(0, head.find(": ")));
    // The last colon with a blank is used because a time may or may not stand between level and
    // file. The colons inside a time have no blank after them and do not match.
    const std::size_t location = head.rfind(": ");
    if (location != std::string_view::npos) {
        const std::string_view where = head.substr(location + 2);
        parsed.file = std::string(where.substr(0, where.find('(')));
    }
    parsed.text = std::string(line.substr(close + 2));
    return parsed;
}

LineRecorder::LineRecorder() {
    // The handler holds its own share of the state instead of a pointer to the recorder, so a call
    // still running on another thread keeps valid memory after the recorder is gone.
    std::shared_ptr<State> state = state_;
    logging::log_system()->set_handler([state](std::string_view line) {
        std::lock_guard<std::mutex> guard(state->lock);
        state->lines.emplace_back(line);
    });
    // Lines kept since the start of the test program are not this test's.
    clear();
}

LineRecorder::~LineRecorder() {
    logging::log_system()->set_handler([](std::string_view) {});
}

std::vector<LoggedLine> LineRecorder::lines() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    std::vector<LoggedLine> out;
    for (const std::string& line : state_->lines)
        out.push_back(parse_line(line));
    return out;
}

std::vector<LoggedLine> LineRecorder::lines_from(std::string_view file) const {
    std::vector<LoggedLine> out;
    // lines() returns a fresh copy, so moving entries out of it leaves the recorded lines
    // untouched.
    for (LoggedLine& line : lines())
        if (line.file == file)
            out.push_back(std::move(line));
    return out;
}

void LineRecorder::clear() {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->lines.clear();
}

Json::Value parse_json(const std::string& text) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors))
        ADD_FAILURE() << "not JSON (" << errors << "): " << text;
    return value;
}

bool is_event_id(const std::string& id) {
    if (id.size() != 32 || id[12] != '4')
        return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

std::vector<std::string> breadcrumb_messages(const Json::Value& event) {
    std::vector<std::string> out;
    // On a const value JsonCpp answers a missing member with null, so an event without breadcrumbs
    // gives an empty list.
    for (const Json::Value& crumb : event["breadcrumbs"]["values"])
        out.push_back(crumb["message"].asString());
    return out;
}

ParsedEnvelope parse_envelope(const std::string& body) {
    ParsedEnvelope parsed;
    for (char c : body)
        parsed.lines += c == '\n' ? 1 : 0;
    parsed.ends_with_line_end = !body.empty() && body.back() == '\n';
    const std::size_t first = body.find('\n');
    // Without this test for npos, adding 1 would wrap to 0 and the search would find a line end
    // from the start again.
    const std::size_t second = first == std::string::npos ? first : body.find('\n', first + 1);
    if (second == std::string::npos) {
        ADD_FAILURE() << "not an envelope: " << body;
        return parsed;
    }
    parsed.header = parse_json(body.substr(0, first));
    parsed.item_header = parse_json(body.substr(first + 1, second - first - 1));
    parsed.payload = body.substr(second + 1);
    if (parsed.ends_with_line_end)
        parsed.payload.pop_back();
    parsed.event = parse_json(parsed.payload);
    return parsed;
}

void SentryStoreTest::SetUp() {
    answer({200, {{"Content-Type", "application/json"}}, R"({"id":"stored"})"});
    tarvik::net::NetQueueSettings settings;
    settings.max_running = max_running_;
    queue = std::make_unique<tarvik::net::NetQueue>(std::move(settings));
}

void SentryStoreTest::TearDown() {
    // The order counts: the current client is cleared first, then the queue drains, and the lines
    // are read last so that those logged by late replies are searched too.
    current_sentry_client::set(nullptr);
    finish();
    for (const LoggedLine& line : recorder.lines()) {
        EXPECT_EQ(line.whole.find(test_key), std::string::npos) << line.whole;
        EXPECT_EQ(line.whole.find("sentry_key="), std::string::npos) << line.whole;
    }
}

std::shared_ptr<SentryClient>
SentryStoreTest::make_client(const std::function<void(SentryClientSettings&)>& adjust) {
    SentryClientSettings settings;
    settings.store_url = store_url();
    settings.key = test_key;
    settings.queue = queue.get();
    settings.clock = clock.function();
    // Runs after the defaults are set, so a test can replace any of them, including the URL and
    // the clock.
    if (adjust)
        adjust(settings);
    SentryClientError error = SentryClientError::NONE;
    auto client = SentryClient::create(std::move(settings), &error);
    EXPECT_TRUE(client) << "settings refused: " << static_cast<int>(error);
    return client;
}

void SentryStoreTest::answer(tarvik::test::HttpResponseScript script) {
    // The first route gets a copy and the second takes the script over. In the reverse order the
    // first would be lost before it was copied.
    server.set_route(envelope_path, script);
    server.set_route(store_path, std::move(script));
}

std::vector<tarvik::test::HttpRequestRecord> SentryStoreTest::envelope_requests() const {
    std::vector<tarvik::test::HttpRequestRecord> out;
    for (auto& record : server.requests())
        if (record.path == envelope_path)
            out.push_back(std::move(record));
    return out;
}

std::vector<tarvik::test::HttpRequestRecord> SentryStoreTest::store_requests() const {
    std::vector<tarvik::test::HttpRequestRecord> out;
    for (auto& record : server.requests())
        if (record.path == store_path)
            out.push_back(std::move(record));
    return out;
}

} // namespace tarvik::sentry_test
