// The network queue and the error-report client against a loopback server
// that misbehaves: connections dropped in the middle of a body, servers that
// stall before or during the answer, rate-limit answers with a back-off, and
// floods of header lines. Whatever happens, nothing hangs and every request
// completes exactly once: its completion is fulfilled, its handler hears the
// verdict once per attempt, and the queue lets go of it.
#include "http_test_server.h"
#include "net/NetQueue.h"
#include "net_test_support.h"
#include "utils/SentryAPI.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvik::net {
namespace {

using tarvik::test::HttpRequestRecord;
using tarvik::test::HttpResponseScript;
using tarvik::test::HttpTestServer;
using namespace test; // the network tests' replies and waits
using Behavior = HttpResponseScript::Behavior;
using namespace std::chrono_literals;

// Keeps the body of the current attempt and retries failed attempts up to a
// limit. Counts every call, so a second verdict or a late one shows.
class CountingHandler : public NetHandler {
public:
    explicit CountingHandler(int attempts = 1) : attempts_(attempts) {}

    NetFinalizeResult finalize(NetRequest* request) override {
        const int call = ++finalize_calls;
        kinds.push_back(request->response.kind);
        if (request->response.kind != NetResultKind::SUCCESS && call < attempts_) {
            body.clear();
            return NetFinalizeResult::RETRY;
        }
        return request->response.kind == NetResultKind::SUCCESS ? NetFinalizeResult::DONE
                                                                : NetFinalizeResult::FAILED;
    }
    std::int32_t on_data(NetRequest*, const char* data, std::uint32_t length) override {
        body.append(data, length);
        return 0;
    }

    std::atomic<int> finalize_calls{0};
    std::vector<NetResultKind> kinds; // worker thread only; read after completion
    std::string body;                 // the last attempt's body

private:
    const int attempts_;
};

struct tracked {
    std::shared_ptr<NetRequest> request;
    std::shared_ptr<CountingHandler> handler;
};

class NetFaults : public ::testing::Test {
protected:
    tracked make(const std::string& path, int attempts = 1, std::int32_t timeout_ms = 5000) {
        tracked t{NetRequest::create(server.url(path)),
                  std::make_shared<CountingHandler>(attempts)};
        t.request->timeout_ms = timeout_ms;
        t.request->set_handler(t.handler);
        return t;
    }
    std::size_t requests_to(const std::string& path) const {
        std::size_t n = 0;
        for (const auto& r : server.requests())
            n += r.path == path;
        return n;
    }

    HttpTestServer server;
};

// ---- connections dropped mid-body ---------------------------------------------

// The first two answers to each request break off in the middle of the body;
// the handler retries, and the third attempt's body arrives whole, not glued
// to the pieces of the broken ones.
TEST_F(NetFaults, DroppedBodiesAreRetriedAndTheLastAttemptArrivesWhole) {
    const std::string body = patterned(256 * 1024);
    std::mutex lock;
    std::map<std::string, int> seen;
    server.set_fallback([&](const HttpRequestRecord& record) {
        int n;
        {
            std::lock_guard<std::mutex> guard(lock);
            n = ++seen[record.target];
        }
        HttpResponseScript script = reply(200, body);
        if (n <= 2)
            script.behavior = Behavior::DROP_MID_BODY;
        return script;
    });
    NetQueueSettings settings;
    settings.max_running = 3;
    std::vector<tracked> all;
    {
        NetQueue queue(settings);
        for (int i = 0; i < 12; ++i) {
            all.push_back(make("/file?n=" + std::to_string(i), 3));
            queue.enqueue(all.back().request);
        }
        for (const auto& t : all)
            ASSERT_TRUE(finished(t.request)) << t.request->url;
    }
    for (const auto& t : all) {
        SCOPED_TRACE(t.request->url);
        EXPECT_EQ(t.handler->finalize_calls, 3);
        EXPECT_EQ(t.handler->kinds,
                  (std::vector<NetResultKind>{NetResultKind::FAILED, NetResultKind::FAILED,
                                              NetResultKind::SUCCESS}));
        EXPECT_EQ(t.request->response.kind, NetResultKind::SUCCESS);
        EXPECT_TRUE(t.handler->body == body) << "body of " << t.handler->body.size() << " bytes";
        EXPECT_EQ(t.request.use_count(), 1) << "the queue let go of the request";
    }
    EXPECT_EQ(server.request_count(), 36u);
}

// ---- stalls ----------------------------------------------------------------------

struct StallCase {
    const char* name;
    HttpResponseScript script;
};

void PrintTo(const StallCase& c, std::ostream* os) {
    *os << c.name;
}

HttpResponseScript stall(Behavior behavior, std::chrono::milliseconds delay,
                         std::size_t chunk_size = 0, std::chrono::milliseconds chunk_delay = 0ms) {
    HttpResponseScript script = reply(200, patterned(8 * 1024));
    script.behavior = behavior;
    script.delay = delay;
    script.chunk_size = chunk_size;
    script.chunk_delay = chunk_delay;
    return script;
}

class StalledServer : public NetFaults, public ::testing::WithParamInterface<StallCase> {};

// A server that stops talking is cut off by the request's time limit; the
// requests queued behind the stalled ones still get their turn.
TEST_P(StalledServer, TheTimeLimitEndsTheTransferOnceAndTheQueueMovesOn) {
    server.set_route("/stall", GetParam().script);
    server.set_route("/ok", reply(200, "fine"));
    NetQueueSettings settings;
    settings.max_running = 2; // the stalled requests fill every slot at first
    std::vector<tracked> stalled;
    std::vector<tracked> fine;
    {
        NetQueue queue(settings);
        for (int i = 0; i < 4; ++i) {
            stalled.push_back(make("/stall", 1, 300));
            queue.enqueue(stalled.back().request);
        }
        for (int i = 0; i < 4; ++i) {
            fine.push_back(make("/ok"));
            queue.enqueue(fine.back().request);
        }
        for (const auto& t : fine)
            ASSERT_TRUE(finished(t.request));
        queue.stop();
    }
    for (const auto& t : stalled) {
        ASSERT_TRUE(finished(t.request));
        // The classification the handler was shown; its FAILED verdict then
        // makes the final kind FAILED.
        EXPECT_EQ(t.handler->kinds, std::vector<NetResultKind>{NetResultKind::TIMED_OUT})
            << t.request->response.message;
        EXPECT_EQ(t.request->response.kind, NetResultKind::FAILED);
        EXPECT_EQ(t.handler->finalize_calls, 1);
        EXPECT_LT(t.handler->body.size(), 8u * 1024) << "the body was cut off";
        EXPECT_EQ(t.request.use_count(), 1);
    }
    for (const auto& t : fine) {
        EXPECT_EQ(t.request->response.kind, NetResultKind::SUCCESS);
        EXPECT_EQ(t.handler->body, "fine");
        EXPECT_EQ(t.handler->finalize_calls, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stalls, StalledServer,
    ::testing::Values(StallCase{"NeverAnswers", stall(Behavior::NEVER_ANSWER, 0ms)},
                      StallCase{"StallsBeforeTheStatusLine", stall(Behavior::NORMAL, 30s)},
                      StallCase{"StallsInTheMiddleOfTheBody",
                                stall(Behavior::NORMAL, 0ms, 1024, 30s)}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// Without a time limit only an abort ends a stalled transfer; it must, even
// though no byte arrives to trigger a callback.
TEST_F(NetFaults, AStalledTransferWithoutATimeLimitEndsWhenAborted) {
    server.set_route("/stall", stall(Behavior::NORMAL, 0ms, 1024, 60s));
    NetQueue queue;
    auto t = make("/stall", 1, 0);
    queue.enqueue(t.request);
    ASSERT_TRUE(server.wait_for_requests(1));
    t.request->abort_requested = 1;
    ASSERT_TRUE(finished(t.request));
    EXPECT_EQ(t.handler->kinds, std::vector<NetResultKind>{NetResultKind::ABORTED});
    EXPECT_EQ(t.handler->finalize_calls, 1);
    queue.stop();
}

// ---- huge headers ----------------------------------------------------------------

struct HeaderCase {
    const char* name;
    std::size_t lines;
    std::size_t line_bytes;
    NetResultKind expected;
};

void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.name;
}

class HugeHeaders : public NetFaults, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HugeHeaders, CompleteOnceWithEveryHeaderOrFail) {
    const auto param = GetParam();
    HttpResponseScript script = reply(200, "body after the headers");
    for (std::size_t i = 0; i < param.lines; ++i)
        script.headers.emplace_back("X-Filler-" + std::to_string(i),
                                    std::string(param.line_bytes, static_cast<char>('a' + i % 26)));
    server.set_route("/headers", script);
    server.set_route("/ok", reply(200, "fine"));
    NetQueue queue;
    auto flooded = make("/headers");
    auto after = make("/ok");
    queue.enqueue(flooded.request);
    queue.enqueue(after.request);
    ASSERT_TRUE(finished(flooded.request));
    ASSERT_TRUE(finished(after.request));
    queue.stop();

    EXPECT_EQ(flooded.request->response.kind, param.expected) << flooded.request->response.message;
    EXPECT_EQ(flooded.handler->finalize_calls, 1);
    if (param.expected == NetResultKind::SUCCESS) {
        EXPECT_EQ(flooded.handler->body, "body after the headers");
        for (std::size_t i = 0; i < param.lines; ++i) {
            const auto found =
                flooded.request->response.headers.find("X-Filler-" + std::to_string(i));
            ASSERT_NE(found, flooded.request->response.headers.end()) << i;
            EXPECT_EQ(found->second.size(), param.line_bytes + 3) << "blank, value, CR LF";
        }
    }
    EXPECT_EQ(after.request->response.kind, NetResultKind::SUCCESS) << "the queue goes on";
}

INSTANTIATE_TEST_SUITE_P(Floods, HugeHeaders,
                         ::testing::Values(
                             // 100 KiB of headers in many lines: every one of them arrives.
                             HeaderCase{"HundredKibInLines", 100, 1024, NetResultKind::SUCCESS},
                             // One line just under libcurl's limit for a single header.
                             HeaderCase{"OneLineOfNearlyHundredKib", 1, 100 * 1024 - 64,
                                        NetResultKind::SUCCESS},
                             // More than libcurl takes for one response: refused, not hung.
                             HeaderCase{"FourHundredKibInLines", 400, 1024, NetResultKind::FAILED}),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

// ---- rate limiting through the error-report client -------------------------------

constexpr const char* key = "0123456789abcdef0123456789abcdef";
constexpr const char* store = "/api/7/store/";
constexpr std::int64_t start_ms = 1'767'225'600'000;

struct RateLimitCase {
    const char* name;
    HttpResponseScript script;
};

void PrintTo(const RateLimitCase& c, std::ostream* os) {
    *os << c.name;
}

HttpResponseScript rate_limited(Behavior behavior, std::size_t chunk_size = 0,
                                std::size_t huge_header = 0) {
    HttpResponseScript script = reply(429, std::string(4096, 'r'));
    script.headers = {{"retry-after", "30"}};
    script.behavior = behavior;
    script.chunk_size = chunk_size;
    script.chunk_delay = chunk_size ? 20ms : 0ms;
    script.huge_header_bytes = huge_header;
    return script;
}

class RateLimited : public NetFaults, public ::testing::WithParamInterface<RateLimitCase> {};

// Eight threads report at once while the service answers 429, in one of its
// broken forms. The back-off starts with the first answer; every request that
// was sent ends once (delivered or failed), events during the back-off make
// no request, and reporting resumes when it has run out.
TEST_P(RateLimited, EveryEventEndsOnceAndTheBackOffSilencesTheRest) {
    server.set_route(store, GetParam().script);
    auto now = std::make_shared<std::atomic<std::int64_t>>(start_ms);
    NetQueue queue;
    SentryClientSettings settings;
    settings.store_url = server.url(store);
    settings.key = key;
    settings.queue = &queue;
    settings.clock = [now] { return now->load(); };
    auto client = SentryClient::create(std::move(settings));
    ASSERT_TRUE(client);

    std::vector<std::thread> reporters;
    for (int t = 0; t < 8; ++t)
        reporters.emplace_back([&client, t] {
            for (int i = 0; i < 10; ++i)
                client->send_event("[Error: Fault.cpp(" + std::to_string(t * 100 + i) +
                                   ")] reported under load");
        });
    for (auto& r : reporters)
        r.join();
    queue.stop();

    const std::size_t sent = server.request_count();
    ASSERT_GE(sent, 1u);
    EXPECT_EQ(client->delivered_events(), 0u);
    EXPECT_EQ(client->failed_events(), sent) << "every request that went out ended once";
    EXPECT_EQ(client->backoff_until(), start_ms + 30'000);

    client->send_event("[Error: Fault.cpp(900)] during the back-off");
    queue.stop();
    EXPECT_EQ(server.request_count(), sent) << "an event during the back-off makes no request";

    server.set_route(store, reply(200, R"({"id":"0123"})"));
    now->store(start_ms + 30'001);
    client->send_event("[Error: Fault.cpp(901)] after the back-off");
    queue.stop();
    EXPECT_EQ(server.request_count(), sent + 1);
    EXPECT_EQ(client->delivered_events(), 1u);
    EXPECT_EQ(client->failed_events(), sent);
    client->detach_queue();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RateLimited,
    ::testing::Values(RateLimitCase{"Plain", rate_limited(Behavior::NORMAL)},
                      RateLimitCase{"DroppedMidBody", rate_limited(Behavior::DROP_MID_BODY)},
                      RateLimitCase{"SlowBody", rate_limited(Behavior::NORMAL, 512)},
                      RateLimitCase{"HundredKibHeader",
                                    rate_limited(Behavior::NORMAL, 0, 100 * 1024 - 64)}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// ---- everything at once ------------------------------------------------------------

// Producers on four threads mix every fault on one queue with few slots;
// each request completes once and the queue keeps no reference.
TEST_F(NetFaults, MixedFaultsFromManyThreadsCompleteExactlyOnce) {
    server.set_route("/ok", reply(200, patterned(32 * 1024)));
    HttpResponseScript dropped = reply(200, patterned(64 * 1024));
    dropped.behavior = Behavior::DROP_MID_BODY;
    server.set_route("/dropped", dropped);
    server.set_route("/silent", stall(Behavior::NEVER_ANSWER, 0ms));
    server.set_route("/slow", stall(Behavior::NORMAL, 0ms, 512, 10s));
    HttpResponseScript closed = reply(200);
    closed.behavior = Behavior::CLOSE_AT_ONCE;
    server.set_route("/closed", closed);
    HttpResponseScript flooded = reply(200, "x");
    flooded.huge_header_bytes = 200 * 1024;
    server.set_route("/flooded", flooded);
    HttpResponseScript limited = reply(429);
    limited.headers = {{"retry-after", "30"}};
    server.set_route("/limited", limited);
    const char* paths[] = {"/ok",     "/dropped", "/silent", "/slow",
                           "/closed", "/flooded", "/limited"};

    NetQueueSettings settings;
    settings.max_running = 3;
    constexpr int threads = 4;
    constexpr int per_thread = 21;
    std::vector<tracked> all(threads * per_thread);
    {
        NetQueue queue(settings);
        std::vector<std::thread> producers;
        for (int t = 0; t < threads; ++t)
            producers.emplace_back([&, t] {
                for (int i = 0; i < per_thread; ++i) {
                    const std::size_t k = static_cast<std::size_t>(t * per_thread + i);
                    // Every second request retries a failed attempt once.
                    all[k] = make(paths[k % 7], k % 2 ? 2 : 1, 250);
                    queue.enqueue(all[k].request);
                }
            });
        for (auto& p : producers)
            p.join();
        for (const auto& t : all)
            ASSERT_TRUE(finished(t.request)) << t.request->url;
    } // the queue is destroyed here
    std::size_t attempts = 0;
    for (std::size_t k = 0; k < all.size(); ++k) {
        const auto& t = all[k];
        SCOPED_TRACE(t.request->url);
        const bool ok = k % 7 == 0;
        EXPECT_EQ(t.request->response.kind == NetResultKind::SUCCESS, ok);
        const int expected_calls = ok || k % 2 == 0 ? 1 : 2;
        EXPECT_EQ(t.handler->finalize_calls, expected_calls);
        // libcurl itself sends again once when a reused connection closes
        // without a byte, so "/closed" is left out of the server's tally.
        if (k % 7 != 4)
            attempts += static_cast<std::size_t>(expected_calls);
        EXPECT_EQ(t.request.use_count(), 1);
    }
    EXPECT_EQ(server.request_count() - requests_to("/closed"), attempts);
}

} // namespace
} // namespace tarvik::net
