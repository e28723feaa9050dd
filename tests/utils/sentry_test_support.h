// What the error-report tests share: a recorder of the log lines, a clock the
// tests move by hand, and a fixture with a real store endpoint on 127.0.0.1
// and a real network queue.
#pragma once

#include "http_test_server.h"
#include "net/NetQueue.h"
#include "utils/SentryAPI.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::sentry_test {

// A well-formed public key; tests check that it never reaches a log line.
inline constexpr const char* test_key = "0123456789abcdef0123456789abcdef";
inline constexpr const char* store_path = "/api/7/store/";
inline constexpr const char* envelope_path = "/api/7/envelope/";
// 2026-01-01 00:00:00 UTC in milliseconds: where the manual clock starts.
inline constexpr std::int64_t start_ms = 1'767'225'600'000;

// One log line taken apart: "[Level: time: File.cpp(12)] text".
struct LoggedLine {
    std::string level; // "Info", "Warning", "Error"
    std::string file;  // "SentryAPI.cpp"
    std::string text;  // after "] "
    std::string whole;
};
LoggedLine parse_line(std::string_view line);

// Installs a recording handler in the log system for its lifetime; lines
// logged meanwhile by any thread are kept in order.
class LineRecorder {
public:
    LineRecorder();
    ~LineRecorder();
    LineRecorder(const LineRecorder&) = delete;
    LineRecorder& operator=(const LineRecorder&) = delete;

    std::vector<LoggedLine> lines() const;
    std::vector<LoggedLine> lines_from(std::string_view file) const;
    void clear();

private:
    struct State {
        mutable std::mutex lock;
        std::vector<std::string> lines;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Milliseconds since 1970 that only move when a test says so.
class ManualClock {
public:
    void set(std::int64_t ms) { now_->store(ms); }
    std::int64_t now() const { return now_->load(); }
    SentryClock function() const {
        auto now = now_;
        return [now] { return now->load(); };
    }

private:
    std::shared_ptr<std::atomic<std::int64_t>> now_ =
        std::make_shared<std::atomic<std::int64_t>>(start_ms);
};

// Parses with the default reader; a syntax error fails the test.
Json::Value parse_json(const std::string& text);
// 32 lower-case hex digits with "4" at position 12.
bool is_event_id(const std::string& id);
// The messages of the breadcrumbs of a parsed event document, oldest first.
std::vector<std::string> breadcrumb_messages(const Json::Value& event);

// An envelope taken apart at its line ends: header, item header, payload.
struct ParsedEnvelope {
    Json::Value header;
    Json::Value item_header;
    std::string payload; // the item's bytes, as sent
    Json::Value event;   // the payload parsed
    bool ends_with_line_end = false;
    std::size_t lines = 0; // line ends in the whole body
};
ParsedEnvelope parse_envelope(const std::string& body);

// A store endpoint answering 200 {"id":...} unless a test says otherwise,
// a network queue (one transfer at a time unless a subclass asks for more)
// and the log lines of the test.
class SentryStoreTest : public ::testing::Test {
protected:
    explicit SentryStoreTest(int max_running = 1) : max_running_(max_running) {}

    void SetUp() override;
    // Waits for the queue, then checks that no line carried the key.
    void TearDown() override;

    // A client for the store endpoint, on the manual clock; `adjust` may
    // change the settings first.
    std::shared_ptr<SentryClient>
    make_client(const std::function<void(SentryClientSettings&)>& adjust = {});
    // The answer of both the store and the envelope endpoint.
    void answer(tarvik::test::HttpResponseScript script);
    std::string store_url() const { return server.url(store_path); }
    // Waits until every queued request has completed.
    void finish() { queue->stop(); }
    std::vector<tarvik::test::HttpRequestRecord> store_requests() const;
    std::vector<tarvik::test::HttpRequestRecord> envelope_requests() const;
    std::vector<LoggedLine> client_lines() const { return recorder.lines_from("SentryAPI.cpp"); }

    tarvik::test::HttpTestServer server;
    ManualClock clock;
    LineRecorder recorder;
    std::unique_ptr<tarvik::net::NetQueue> queue; // destroyed first

private:
    int max_running_;
};

} // namespace tarvik::sentry_test
