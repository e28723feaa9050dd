// The error-report client under load: 8 threads log without pause, every
// line a breadcrumb and every so often an error event, while the events go
// out through a real network queue to the loopback store server. Every
// event must arrive once, whole and with its own message; every line must
// reach the log file whole; the client must judge every reply delivered.
#include "load_support.h"
#include "test_support.h"

#include "http_test_server.h"
#include "sentry_test_support.h"

#include "logging/Log.h"
#include "logging/LogSystem.h"
#include "net/NetQueue.h"
#include "utils/SentryAPI.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tarvik::load_test {
namespace {

using sentry_test::store_path;

constexpr std::size_t thread_count = 8;
constexpr std::size_t event_every = 125;

std::string crumb_text(std::size_t thread, std::size_t sequence) {
    return "crumb " + std::to_string(thread) + " " + std::to_string(sequence);
}
std::string event_text(std::size_t thread, std::size_t sequence) {
    return "event " + std::to_string(thread) + " " + std::to_string(sequence);
}

class SentryLoadTest : public FileLogTest {
protected:
    void SetUp() override {
        start_file_log(temp.path() / "load.txt");
        server_.set_route(store_path,
                          {200, {{"Content-Type", "application/json"}}, R"({"id":"0a1b"})"});
    }

    tarvik::test::HttpTestServer server_;
};

TEST_F(SentryLoadTest, EightLoggingThreadsWhileEventsGoOut) {
    ASSERT_NE(server_.port(), 0);
    const std::size_t per_thread = scaled(12'500, event_every * 2);

    // Declared first: the queue outlives the client that sends through it.
    tarvik::net::NetQueue queue;
    SentryClientSettings settings;
    settings.store_url = server_.url(store_path);
    settings.key = sentry_test::test_key;
    settings.queue = &queue;
    settings.release = "load";
    const auto client = SentryClient::create(std::move(settings));
    ASSERT_NE(client, nullptr);

    std::set<std::string> expected_events;
    {
        ScopedSentryClient installed(client);
        run_together(thread_count, [per_thread](std::size_t t) {
            for (std::size_t i = 0; i < per_thread; ++i) {
                if (i % event_every == event_every - 1)
                    LOG_EVENT_LINE(ERROR) << event_text(t, i);
                else
                    LOG_BREADCRUMB(INFO, NETWORK) << crumb_text(t, i);
            }
        });
        for (std::size_t t = 0; t < thread_count; ++t)
            for (std::size_t i = event_every - 1; i < per_thread; i += event_every)
                expected_events.insert(event_text(t, i));
    }
    // Every request queued before the client was uninstalled completes.
    queue.stop();

    const auto requests = server_.requests();
    EXPECT_EQ(requests.size(), expected_events.size());
    EXPECT_EQ(client->delivered_events(), expected_events.size());
    EXPECT_EQ(client->failed_events(), 0u);

    std::set<std::string> seen;
    std::size_t bad = 0;
    for (const auto& request : requests) {
        const Json::Value event = sentry_test::parse_json(request.body);
        if (!event.isObject()) {
            if (++bad <= 5)
                ADD_FAILURE() << "not a JSON event: " << request.body.substr(0, 200);
            continue;
        }
        EXPECT_EQ(request.method, "POST");
        // "sentry_load_test.cpp(NN) event T I": the culprit, then the words.
        const std::string message = event["message"].asString();
        const std::string culprit = event["culprit"].asString();
        const auto words = message.find(" event ");
        if (words == std::string::npos || message.substr(0, words) != culprit) {
            if (++bad <= 5)
                ADD_FAILURE() << "message \"" << message << "\" culprit \"" << culprit << "\"";
            continue;
        }
        EXPECT_TRUE(seen.insert(message.substr(words + 1)).second) << "sent twice: " << message;
        const std::vector<std::string> crumbs = sentry_test::breadcrumb_messages(event);
        EXPECT_LE(crumbs.size(), SentryEvent::max_breadcrumbs);
        for (const std::string& text : crumbs) {
            std::size_t t = 0;
            std::size_t i = 0;
            // Breadcrumbs of ours are whole; others (the queue's) may mix in.
            if (text.rfind("crumb ", 0) == 0 &&
                (std::sscanf(text.c_str(), "crumb %zu %zu", &t, &i) != 2 ||
                 text != crumb_text(t, i))) {
                if (++bad <= 5)
                    ADD_FAILURE() << "torn breadcrumb: " << text;
            }
        }
    }
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(seen, expected_events);

    logging::close_file_log();
    const LogFileContents contents = read_log_lines(log_file_);
    EXPECT_TRUE(contents.complete);
    std::size_t crumb_lines = 0;
    std::size_t event_lines = 0;
    for (const std::string& raw : contents.lines) {
        const LogFileLine line = parse_log_line(raw);
        if (!line.well_formed) {
            if (++bad <= 5)
                ADD_FAILURE() << "malformed line: " << raw.substr(0, 200);
            continue;
        }
        if (line.file != "sentry_load_test.cpp")
            continue;
        if (line.text.rfind("crumb ", 0) == 0)
            ++crumb_lines;
        else if (line.text.rfind("event ", 0) == 0)
            ++event_lines;
    }
    EXPECT_EQ(event_lines, expected_events.size());
    EXPECT_EQ(crumb_lines, thread_count * per_thread - expected_events.size());
}

} // namespace
} // namespace tarvik::load_test
