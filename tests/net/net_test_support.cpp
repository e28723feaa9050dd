/*
 * Collects what the code under test writes as log lines, breadcrumbs and events, and supplies the
 * handler, replies and bodies the network tests share. Text reaches one process-wide recorder by
 * two routes, the log system's handler and the error-report client, both installed when the
 * recorder is first asked for, so a test has to touch it before the code it observes runs. One
 * mutex guards the three lists, and readers get copies of them. The handler keeps the body it
 * accepted, and can refuse data or request an abort from within a progress call.
 */
#include "net_test_support.h"

#include "logging/LogSystem.h"
#include "utils/SentryClientSlot.h"

#include <future>
#include <memory>
#include <sstream>

namespace tarvik::net::test {

namespace {

class RecordingClient : public SentryClientInterface {
public:
    void add_breadcrumb(SentryBreadcrumb breadcrumb) override {
        LogRecorder::instance().add_breadcrumb(
            {std::move(breadcrumb.level), std::move(breadcrumb.category),
             std::move(breadcrumb.type), std::move(breadcrumb.message)});
    }
    // The origin is dropped; tests compare events by text alone.
    void send_event(std::string_view text, const SentryEventOrigin&) override {
        LogRecorder::instance().add_event(std::string(text));
    }
};

// Counts texts, not occurrences: "abab" searched for "ab" adds 1. An empty part matches every
// text.
std::size_t count_containing(const std::vector<std::string>& texts, const std::string& part) {
    std::size_t n = 0;
    for (const auto& text : texts)
        n += text.find(part) != std::string::npos ? 1 : 0;
    return n;
}

} // namespace

bool finished(const std::shared_ptr<NetRequest>& request) {
    return request->completion_future().wait_for(patience) == std::future_status::ready;
}

// 131 is odd, so the product runs through all 256 byte values; i / 251 shifts the pattern so that
// it does not repeat every 256 bytes. Byte 0 is 0 and byte 256 is 1.
std::string patterned(std::size_t length) {
    std::string text(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    return text;
}

tarvik::test::HttpResponseScript reply(int status, std::string body,
                                       std::vector<std::pair<std::string, std::string>> headers) {
    tarvik::test::HttpResponseScript script;
    script.status = status;
    script.body = std::move(body);
    script.headers = std::move(headers);
    return script;
}

LogRecorder& LogRecorder::instance() {
    // Never deleted, so the pointer held by the log handler stays valid while the program shuts
    // down.
    static LogRecorder* recorder = [] {
        auto* created = new LogRecorder();
        // The lambda captures the pointer because instance() is still initialising its static here
        // and must not be entered again from this thread.
        logging::log_system()->set_handler(
            [created](std::string_view line) { created->add_line(std::string(line)); });
        current_sentry_client::set(std::make_shared<RecordingClient>());
        return created;
    }();
    return *recorder;
}

void LogRecorder::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
    breadcrumbs_.clear();
    events_.clear();
}

std::vector<std::string> LogRecorder::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::vector<std::string> LogRecorder::breadcrumbs() const {
    std::vector<std::string> messages;
    // No lock is taken here: breadcrumb_records() takes it, and the mutex is not recursive.
    for (const auto& crumb : breadcrumb_records())
        messages.push_back(crumb.message);
    return messages;
}

std::vector<RecordedBreadcrumb> LogRecorder::breadcrumb_records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return breadcrumbs_;
}

std::vector<std::string> LogRecorder::events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

std::size_t LogRecorder::count_lines(const std::string& part) const {
    return count_containing(lines(), part);
}
std::size_t LogRecorder::count_breadcrumbs(const std::string& part) const {
    return count_containing(breadcrumbs(), part);
}
std::size_t LogRecorder::count_events(const std::string& part) const {
    return count_containing(events(), part);
}

std::string LogRecorder::dump() const {
    // Reads the lists directly, since lines() or events() would lock the same mutex a second time.
    std::lock_guard<std::mutex> lock(mutex_);
    std::ostringstream out;
    for (const auto& line : lines_)
        out << "line: " << line << "\n";
    for (const auto& crumb : breadcrumbs_)
        out << "breadcrumb: " << crumb.level << " " << crumb.category << " " << crumb.type << " "
            << crumb.message << "\n";
    for (const auto& event : events_)
        out << "event: " << event << "\n";
    return out.str();
}

void LogRecorder::add_line(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(line));
}
void LogRecorder::add_breadcrumb(RecordedBreadcrumb breadcrumb) {
    std::lock_guard<std::mutex> lock(mutex_);
    breadcrumbs_.push_back(std::move(breadcrumb));
}
void LogRecorder::add_event(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(text));
}

RecordingHandler::RecordingHandler(std::vector<NetFinalizeResult> verdicts)
    : verdicts_(std::move(verdicts)) {}

NetFinalizeResult RecordingHandler::finalize(NetRequest* request) {
    if (on_finalize)
        on_finalize(request);
    // Copied after on_finalize has run, so a change that hook makes to the response is in the
    // record.
    finalized_responses.push_back(request->response);
    const auto index = static_cast<std::size_t>(finalize_calls++);
    // Without this, size() - 1 would wrap around. With two verdicts, calls 0, 1 and 2 take entries
    // 0, 1 and 1.
    if (verdicts_.empty())
        return NetFinalizeResult::DONE;
    return verdicts_[std::min(index, verdicts_.size() - 1)];
}

std::int32_t RecordingHandler::on_data(NetRequest*, const char* data, std::uint32_t length) {
    // Loaded once, so that storing the chunk and the returned answer agree even if a test changes
    // data_answer meanwhile.
    const auto answer = data_answer.load();
    if (answer == 0)
        received.append(data, length);
    return answer;
}

void RecordingHandler::on_progress(NetRequest* request, std::int64_t, std::int64_t) {
    if (request->abort_requested.load() == 1)
        ++progress_calls_after_abort;
    const int calls = ++progress_calls;
    const int limit = abort_after_progress.load();
    // The default of -1 switches this off; a limit of 3 requests the abort during the third call.
    if (limit >= 0 && calls >= limit)
        request->abort_requested.store(1);
}

} // namespace tarvik::net::test
