// What the network tests share: a recorder of log lines, breadcrumbs and
// events (installed once for the whole test program), handlers that record
// every call they receive, and the waiting for a request and the scripted
// replies and bodies the tests send.
#pragma once

#include "http_test_server.h"
#include "net/NetRequest.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tarvik::net::test {

// A safety net so that a fault shows as a failure instead of a hung test;
// never a statement about speed.
inline constexpr auto patience = std::chrono::seconds(60);

// True once `request` has completed; false when it has not within patience.
bool finished(const std::shared_ptr<NetRequest>& request);

// Bytes of every value, so that a body cut, shifted or re-sent shows.
std::string patterned(std::size_t length);

tarvik::test::HttpResponseScript
reply(int status, std::string body = "",
      std::vector<std::pair<std::string, std::string>> headers = {});

// A breadcrumb as the error-report client received it.
struct RecordedBreadcrumb {
    std::string level;
    std::string category;
    std::string type;
    std::string message;
};

// Everything logged since the last clear(). Installed on first use as the log
// system's handler and as the error-report client.
class LogRecorder {
public:
    static LogRecorder& instance();
    void clear();
    std::vector<std::string> lines() const;       // log-file lines
    std::vector<std::string> breadcrumbs() const; // breadcrumb messages
    std::vector<RecordedBreadcrumb> breadcrumb_records() const;
    std::vector<std::string> events() const; // event texts
    // Number of log lines (or breadcrumbs / events) whose text contains `part`.
    std::size_t count_lines(const std::string& part) const;
    std::size_t count_breadcrumbs(const std::string& part) const;
    std::size_t count_events(const std::string& part) const;
    // Every line, breadcrumb and event in one text, for failure messages.
    std::string dump() const;

    void add_line(std::string line);
    void add_breadcrumb(RecordedBreadcrumb breadcrumb);
    void add_event(std::string text);

private:
    LogRecorder() = default;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_, events_;
    std::vector<RecordedBreadcrumb> breadcrumbs_;
};

// A handler that records its calls and answers finalize() from a script:
// verdicts[i] for the i-th call, the last entry once the script runs out.
class RecordingHandler : public NetHandler {
public:
    explicit RecordingHandler(std::vector<NetFinalizeResult> verdicts = {NetFinalizeResult::DONE});

    NetFinalizeResult finalize(NetRequest* request) override;
    std::int32_t on_data(NetRequest* request, const char* data, std::uint32_t length) override;
    void on_progress(NetRequest* request, std::int64_t transferred, std::int64_t total) override;

    // Called at the start of finalize with the response as it stands.
    std::function<void(NetRequest*)> on_finalize;
    // Answer of on_data; 0 accepts.
    std::atomic<std::int32_t> data_answer{0};
    // When set, on_progress sets abort_requested after this many calls.
    std::atomic<int> abort_after_progress{-1};

    std::atomic<int> finalize_calls{0};
    std::atomic<int> progress_calls{0};
    std::atomic<int> progress_calls_after_abort{0};
    std::vector<NetResponse> finalized_responses; // worker thread only, read after completion
    std::string received;                         // body bytes, worker thread only

private:
    std::vector<NetFinalizeResult> verdicts_;
};

} // namespace tarvik::net::test
