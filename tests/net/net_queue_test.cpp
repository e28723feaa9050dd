// The queue end to end: real libcurl against the loopback test server.
#include "http_test_server.h"
#include "net/NetQueue.h"
#include "net/detail/NetQueuePrivate.h"
#include "net_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tarvik::net {
namespace {

using tarvik::test::HttpRequestRecord;
using tarvik::test::HttpResponseScript;
using tarvik::test::HttpTestServer;
using tarvik::test::RefusingPort;
using namespace test; // the network tests' recorders, replies and waits
using Behavior = HttpResponseScript::Behavior;

// Asks the completion future with a zero timeout, so it reports the state at this instant and does
// not block. The tests use it where a waiting check would hide the answer: right after stop(),
// after a queue's destructor, and inside a verdict, where the future must still be open.
bool already_finished(const std::shared_ptr<NetRequest>& request) {
    return request->completion_future().wait_for(std::chrono::seconds(0)) ==
           std::future_status::ready;
}

// Googletest builds a new fixture object for each test, so routes and recorded requests start
// empty in each one. The log recorder is a single shared instance and has to be cleared instead.
class NetQueueTest : public ::testing::Test {
protected:
    // Most checks below compare exact counts, such as one "worker thread started" breadcrumb.
    // Records left by an earlier test in the same process would add to them.
    void SetUp() override { LogRecorder::instance().clear(); }

    // Builds a request for this test's server without queueing it, so a test can still set method,
    // body, headers or timeout. Those fields belong before enqueue(), because from then on the
    // worker thread may read them. A null handler is a case of its own: the request then completes
    // as classified, with no verdict.
    std::shared_ptr<NetRequest> request_to(const std::string& path,
                                           std::shared_ptr<NetHandler> handler = nullptr) {
        auto request = NetRequest::create(server.url(path));
        request->set_handler(std::move(handler));
        return request;
    }

    LogRecorder& log = LogRecorder::instance();
    // A NetQueue in a test body is a local and is destroyed before this member. Requests that the
    // queue's destructor still waits for therefore find the server running.
    HttpTestServer server;
};

TEST_F(NetQueueTest, GetDeliversBodyHeadersAndLogLines) {
    // libcurl passes at most 16 KiB to a write callback by default, so these 204800 bytes take at
    // least 13 calls. The comparison with handler->received then also checks that the pieces are
    // joined in order and without gaps.
    const std::string body = patterned(200 * 1024); // many write callbacks
    server.set_route("/hello", reply(200, body, {{"X-Custom", "some value"}}));
    NetQueue queue;
    auto handler = std::make_shared<RecordingHandler>();
    auto request = request_to("/hello?x=1", handler);
    request->cookies = {{"a", "1"}, {"b", "2"}};
    // A header with an empty value is to be left out of the request altogether, not sent as an
    // empty line; the has_header check on X-Skipped below covers that.
    request->headers = {{"X-One", "1"}, {"X-Skipped", ""}};
    queue.enqueue(request);
    // The response may be read only once the request has completed, since the worker writes it
    // until then. ASSERT ends the test here if the wait fails, so the reads below do not race with
    // the worker.
    ASSERT_TRUE(finished(request));

    EXPECT_EQ(request->response.kind, NetResultKind::SUCCESS);
    EXPECT_EQ(request->response.status, 200);
    EXPECT_EQ(request->response.message, "");
    // Response headers are stored as the raw text after the colon. The line "X-Custom: some value"
    // keeps its leading space and its closing CR LF in the map, so code that compares or parses
    // these values has to allow for both.
    EXPECT_EQ(request->response.headers.at("X-Custom"), " some value\r\n");
    EXPECT_EQ(request->response.headers.at("Content-Length"),
              " " + std::to_string(body.size()) + "\r\n");
    // Compared inside EXPECT_TRUE so that a mismatch prints only the size and not two bodies of
    // 200 KiB.
    EXPECT_TRUE(handler->received == body) << "body of " << handler->received.size() << " bytes";
    EXPECT_EQ(handler->finalize_calls, 1);
    EXPECT_GT(handler->progress_calls, 0);

    // The server records a request before it answers it, so a completed request is already in this
    // list and no extra wait is needed.
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/hello?x=1");
    EXPECT_EQ(seen[0].version, "HTTP/1.1");
    EXPECT_EQ(seen[0].header("User-Agent"), "TarvikNetQueue/1.0");
    const std::string cookies = seen[0].header("Cookie"); // libcurl picks the order
    EXPECT_NE(cookies.find("a=1"), std::string::npos) << cookies;
    EXPECT_NE(cookies.find("b=2"), std::string::npos) << cookies;
    EXPECT_EQ(seen[0].header("X-One"), "1");
    EXPECT_FALSE(seen[0].has_header("X-Skipped"));

    // The query string stays out of the log and the breadcrumbs.
    const std::string name = server.url("/hello");
    EXPECT_EQ(log.count_lines("x=1"), 0u) << log.dump();
    EXPECT_EQ(log.count_breadcrumbs("x=1"), 0u) << log.dump();
    // The name used here is the URL without "?x=1", although the request was made with the query.
    // The log is expected to carry this shortened form, exactly once per message for a single
    // attempt.
    EXPECT_EQ(log.count_lines("NetQueue: Starting net action " + name), 1u) << log.dump();
    EXPECT_EQ(log.count_lines("NetQueue: Primary ip: 127.0.0.1, Host: 127.0.0.1"), 1u);
    EXPECT_EQ(log.count_lines("NetQueue: Action finished: " + name), 1u);
    EXPECT_EQ(log.count_breadcrumbs("NetQueue: Action finalized: " + name), 1u);
    EXPECT_EQ(log.count_breadcrumbs("NetQueue: worker thread started."), 1u);
    EXPECT_TRUE(log.events().empty()) << log.dump();
}

// Requests one after another reuse the handles of finished ones; a reused
// handle must carry nothing of its earlier request: not its method or body,
// its headers, its user agent, its cookies or the cookies its server set.
TEST_F(NetQueueTest, LaterRequestsReuseHandlesButNothingOfEarlierOnes) {
    // The binding's entries are plain function pointers, so the replacement lambda cannot capture
    // a local; the counter needs static storage. It is set to zero by hand because a static keeps
    // its value when the test is repeated in one process.
    static std::atomic<int> handles_made{0};
    handles_made = 0;
    // A copy of the linked binding with one entry replaced. The shared linked() object stays as it
    // is for the other tests, and the replacement still calls it, so the handles are real ones.
    auto counting = std::make_shared<curl_binding>(*curl_binding::linked());
    counting->easy_init_fn = []() -> CURL* {
        ++handles_made;
        return curl_binding::linked()->easy_init();
    };
    // With Path=/ this cookie would match the /later paths too. If the reused handle kept its
    // cookie store, libcurl would send it back there, and the check for a missing Cookie header
    // would catch it.
    server.set_route("/first", reply(200, "first", {{"Set-Cookie", "from_server=1; Path=/"}}));
    // The first time limit must hold for the POST even on a loaded machine
    // under Wine; one later request outlasting it shows that it went.
    const int first_timeout_ms = 2000;
    HttpResponseScript slower_than_the_first_timeout = reply(200, "later");
    // The answer starts after 2000 + 500 = 2500 ms. A 2000 ms limit left on the reused handle
    // would end /later0 as timed out, and its SUCCESS check below would fail.
    slower_than_the_first_timeout.delay = std::chrono::milliseconds(first_timeout_ms + 500);
    server.set_route("/later0", slower_than_the_first_timeout);
    server.set_route("/later1", reply(200, "later"));
    server.set_route("/later2", reply(200, "later"));
    NetQueueSettings settings;
    // One slot makes the four transfers run one after another, so a single easy handle is enough
    // and handles_made can be checked as exactly 1. It also fixes the arrival order, on which
    // pairing seen[i] with later[i - 1] depends.
    settings.max_running = 1;
    settings.curl = counting;
    NetQueue queue(settings);

    auto first = request_to("/first");
    first->method = NetMethod::POST;
    first->body = "the first request's body";
    first->headers = {{"X-First", "1"}};
    first->cookies = {{"from_caller", "1"}};
    first->user_agent = "first-agent";
    first->timeout_ms = first_timeout_ms;
    std::vector<std::shared_ptr<NetRequest>> later;
    queue.enqueue(first);
    for (int i = 0; i < 3; ++i) {
        later.push_back(request_to("/later" + std::to_string(i)));
        queue.enqueue(later.back());
    }
    // Only the later requests are waited for. The first was queued ahead of them and holds the
    // only slot until it is done, so its response is settled by the time these have finished.
    for (const auto& request : later)
        ASSERT_TRUE(finished(request));

    EXPECT_EQ(handles_made.load(), 1);
    EXPECT_EQ(first->response.kind, NetResultKind::SUCCESS);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].header("X-First"), "1");
    EXPECT_EQ(seen[0].header("Cookie"), "from_caller=1");
    for (std::size_t i = 1; i < seen.size(); ++i) {
        SCOPED_TRACE("later request " + std::to_string(i));
        EXPECT_EQ(later[i - 1]->response.kind, NetResultKind::SUCCESS);
        EXPECT_EQ(seen[i].method, "GET");
        EXPECT_EQ(seen[i].body, "");
        EXPECT_FALSE(seen[i].has_header("X-First"));
        EXPECT_FALSE(seen[i].has_header("Cookie")) << seen[i].header("Cookie");
        // A body size left over from the POST would show up as a Content-Length on these GET
        // requests, even if no body bytes followed.
        EXPECT_FALSE(seen[i].has_header("Content-Length"));
        EXPECT_EQ(seen[i].header("User-Agent"), "TarvikNetQueue/1.0");
    }
}

// Sends four uploads through one queue, two large and two empty, and checks verb, size, bytes and
// content type of each. The empty ones matter because a POST or DELETE without a body must still
// go out with its own verb and complete.
TEST_F(NetQueueTest, UploadsArriveIntact) {
    struct Case {
        NetMethod method;
        const char* verb;
        std::size_t size;
    };
    const Case cases[] = {
        {NetMethod::POST, "POST", 300 * 1024 + 17}, // larger than any single read
        {NetMethod::PUT, "PUT", 300 * 1024 + 5},
        {NetMethod::POST, "POST", 0},
        {NetMethod::DELETE, "DELETE", 0},
    };
    NetQueue queue;
    std::vector<std::shared_ptr<NetRequest>> requests;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // The index in the path ties a recorded request back to its row in cases. Sorting by path
        // restores the table order only while the index has one digit: "/up10" would sort before
        // "/up2", so a table of more than ten rows needs padded numbers.
        const std::string path = "/up" + std::to_string(i);
        server.set_route(path, reply(201, "stored"));
        auto request = request_to(path);
        request->method = c.method;
        request->body = patterned(c.size);
        request->user_agent = "Uploader/3";
        request->set_content_type("application/octet-stream");
        requests.push_back(request);
        queue.enqueue(request);
    }
    for (const auto& request : requests) {
        ASSERT_TRUE(finished(request));
        EXPECT_EQ(request->response.kind, NetResultKind::SUCCESS);
        EXPECT_EQ(request->response.status, 201);
    }
    auto seen = server.requests(); // in the order they arrived, not the order queued
    ASSERT_EQ(seen.size(), std::size(cases));
    std::sort(seen.begin(), seen.end(),
              [](const auto& x, const auto& y) { return x.path < y.path; });
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(cases[i].verb);
        const HttpRequestRecord& record = seen[i];
        EXPECT_EQ(record.method, cases[i].verb);
        EXPECT_EQ(record.body.size(), cases[i].size);
        // patterned() is called again with the same size to get the expected bytes, so this check
        // relies on it giving the same result for the same length.
        EXPECT_TRUE(record.body == patterned(cases[i].size)) << "body bytes differ";
        EXPECT_EQ(record.header("User-Agent"), "Uploader/3");
        EXPECT_EQ(record.header("Content-Type"), "application/octet-stream");
    }
}

TEST_F(NetQueueTest, RedirectRewindsTheBodyThroughSeek) {
    // A 307 tells the client to repeat the request with the same method and body, so the 65536
    // bytes are needed twice. With a 302 libcurl would by default turn the POST into a GET, and
    // nothing would have to be rewound.
    server.set_route("/moved", reply(307, "", {{"Location", "/target"}}));
    server.set_route("/target", reply(200, "ok"));
    NetQueue queue;
    auto request = request_to("/moved");
    request->method = NetMethod::POST;
    request->body = patterned(64 * 1024);
    queue.enqueue(request);
    ASSERT_TRUE(finished(request));
    EXPECT_EQ(request->response.kind, NetResultKind::SUCCESS) << request->response.message;
    const auto seen = server.requests();
    // Two requests reach the server although the caller queued one: libcurl follows the redirect
    // within the same transfer, and the request completes once, with the response of /target.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].path, "/target");
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_TRUE(seen[1].body == request->body) << "resent body of " << seen[1].body.size();
    EXPECT_EQ(log.count_events("seek"), 0u) << log.dump();
}

TEST_F(NetQueueTest, ResumeAsksForTheRest) {
    // The reply has to fit the resume: libcurl expects Content-Range to start at the offset asked
    // for. Of 10 bytes in total, 5-9 are the last five, which is the body "56789". The request
    // side is the open range "bytes=5-", since the client does not know the end.
    server.set_route("/part", reply(206, "56789", {{"Content-Range", "bytes 5-9/10"}}));
    NetQueue queue;
    auto request = request_to("/part");
    request->resume_from = 5;
    queue.enqueue(request);
    ASSERT_TRUE(finished(request));
    EXPECT_EQ(request->response.kind, NetResultKind::SUCCESS) << request->response.message;
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests()[0].header("Range"), "bytes=5-");
}

// Covers a transfer that works but brings an error status. It is classified FAILED with status
// 404, and the message stays empty because that text describes a transfer error and there was
// none. The same request is sent with and without a handler to show that both end alike.
TEST_F(NetQueueTest, NotFoundIsFailedWithAnEmptyMessage) {
    server.set_route("/missing", reply(404, "no such thing"));
    NetQueue queue;
    auto handler = std::make_shared<RecordingHandler>(
        std::vector<NetFinalizeResult>{NetFinalizeResult::FAILED});
    auto with_handler = request_to("/missing", handler);
    auto without_handler = request_to("/missing");
    queue.enqueue(with_handler);
    queue.enqueue(without_handler);
    ASSERT_TRUE(finished(with_handler));
    ASSERT_TRUE(finished(without_handler));

    // The recorded copy shows the response as finalize() got it, before the verdict was applied.
    // Reading only request->response could not tell the classification from the effect of the
    // handler's FAILED.
    ASSERT_EQ(handler->finalized_responses.size(), 1u);
    const NetResponse& classified = handler->finalized_responses[0];
    EXPECT_EQ(classified.kind, NetResultKind::FAILED);
    EXPECT_EQ(classified.status, 404);
    EXPECT_EQ(classified.message, "");
    EXPECT_EQ(with_handler->response.kind, NetResultKind::FAILED);
    EXPECT_EQ(without_handler->response.kind, NetResultKind::FAILED);
    EXPECT_EQ(without_handler->response.status, 404);

    const std::string name = server.url("/missing");
    // One breadcrumb for two failed requests: it reports a handler's verdict, and the request
    // without a handler has none. The finish line further down is written for both, hence its
    // count of 2.
    EXPECT_EQ(log.count_breadcrumbs("NetQueue: Action failed in finalization: " + name), 1u)
        << log.dump();
    // Nothing but the IP line and the finish line before the verdict.
    EXPECT_EQ(log.count_breadcrumbs("NetQueue: Action"), 1u) << log.dump();
    EXPECT_EQ(log.count_lines("NetQueue: Action finished: " + name), 2u);
}

// A verdict replaces the result kind but leaves the status alone. A 200 with FAILED ends as
// FAILED, a 500 with DONE ends as SUCCESS and still reports 500, and a 500 with a value that is no
// known verdict stays FAILED as classified.
TEST_F(NetQueueTest, VerdictOverridesTheClassification) {
    server.set_route("/ok", reply(200, "fine"));
    server.set_route("/bad", reply(500, "broken"));
    NetQueue queue;
    auto refuse = std::make_shared<RecordingHandler>(
        std::vector<NetFinalizeResult>{NetFinalizeResult::FAILED});
    auto accept =
        std::make_shared<RecordingHandler>(std::vector<NetFinalizeResult>{NetFinalizeResult::DONE});
    auto other = std::make_shared<RecordingHandler>(
        std::vector<NetFinalizeResult>{static_cast<NetFinalizeResult>(77)});
    auto ok_refused = request_to("/ok", refuse);
    auto bad_accepted = request_to("/bad", accept);
    auto bad_other = request_to("/bad", other);
    for (const auto& r : {ok_refused, bad_accepted, bad_other})
        queue.enqueue(r);
    for (const auto& r : {ok_refused, bad_accepted, bad_other})
        ASSERT_TRUE(finished(r));
    EXPECT_EQ(ok_refused->response.kind, NetResultKind::FAILED);
    EXPECT_EQ(bad_accepted->response.kind, NetResultKind::SUCCESS);
    EXPECT_EQ(bad_accepted->response.status, 500);
    EXPECT_EQ(bad_other->response.kind, NetResultKind::FAILED) << "kept as classified";
}

TEST_F(NetQueueTest, ServerThatNeverAnswersTimesOut) {
    HttpResponseScript silent;
    silent.behavior = Behavior::NEVER_ANSWER;
    server.set_route("/silent", silent);
    NetQueue queue;
    auto handler = std::make_shared<RecordingHandler>();
    auto request = request_to("/silent", handler);
    // The server reads the request and then holds the connection without sending a byte, so it is
    // this limit that ends the transfer.
    request->timeout_ms = 300;
    queue.enqueue(request);
    ASSERT_TRUE(finished(request));
    // The kind is taken from the handler's record and not from request->response, because a
    // verdict may replace it afterwards; a DONE would turn even a timeout into SUCCESS.
    ASSERT_EQ(handler->finalized_responses.size(), 1u);
    EXPECT_EQ(handler->finalized_responses[0].kind, NetResultKind::TIMED_OUT);
    EXPECT_FALSE(handler->finalized_responses[0].message.empty());
    EXPECT_EQ(log.count_breadcrumbs("NetQueue: Action timed out: " + request->url), 1u)
        << log.dump();
}

TEST_F(NetQueueTest, RefusedConnectionFails) {
    // The port is bound but not listening, and stays reserved for the life of this object. No
    // other program can take it meanwhile and answer the request.
    RefusingPort closed;
    NetQueue queue;
    auto request = NetRequest::create(closed.url("/x"));
    queue.enqueue(request);
    ASSERT_TRUE(finished(request));
    EXPECT_EQ(request->response.kind, NetResultKind::FAILED);
    // Zero means that no HTTP status arrived. It differs from the -100 of a response whose attempt
    // has not got that far, which RetryStartsFromAnEmptyResponse checks.
    EXPECT_EQ(request->response.status, 0);
    EXPECT_FALSE(request->response.message.empty());
    // The number in parentheses is libcurl's result code; 7 is CURLE_COULDNT_CONNECT. The quoted
    // text is the same one stored in response.message, so the expected line is built from it and
    // does not depend on libcurl's wording.
    const std::string text = "NetQueue: Action failed with result \"" + request->response.message +
                             "\" (7) : " + request->url;
    EXPECT_EQ(log.count_breadcrumbs(text), 1u) << log.dump();
}

TEST_F(NetQueueTest, UnresolvableHostIsADnsFailure) {
    // A label longer than 63 characters cannot be put into a DNS query, so
    // the resolver fails before anything leaves the machine; the name is
    // under .invalid besides.
    const std::string host = std::string(70, 'a') + ".invalid";
    NetQueue queue;
    auto request = NetRequest::create("http://" + host + "/x");
    queue.enqueue(request);
    ASSERT_TRUE(finished(request));
    EXPECT_EQ(request->response.kind, NetResultKind::DNS_FAILURE) << request->response.message;
    EXPECT_EQ(log.count_breadcrumbs("NetQueue: Failed to contact DNS servers: " + request->url), 1u)
        << log.dump();
    // A failed lookup leaves two breadcrumbs, the one above with the URL and this one with the
    // bare host. Code 6 is CURLE_COULDNT_RESOLVE_HOST.
    EXPECT_EQ(
        log.count_breadcrumbs("NetQueue: No ip address available. Error code 6, Host: " + host),
        1u);
}

TEST_F(NetQueueTest, AbortRequestedStopsTheTransfer) {
    // 65536 bytes in chunks of 1024 are 64 chunks. With 20 ms between them the body takes more
    // than a second, which leaves ample time for the abort to act before the transfer could
    // complete by itself.
    HttpResponseScript slow = reply(200, patterned(64 * 1024));
    slow.chunk_size = 1024;
    slow.chunk_delay = std::chrono::milliseconds(20);
    server.set_route("/slow", slow);
    NetQueue queue;
    auto during = std::make_shared<RecordingHandler>();
    during->abort_after_progress = 1; // the first report sets the flag
    auto before = std::make_shared<RecordingHandler>();
    auto aborted_during = request_to("/slow", during);
    auto aborted_before = request_to("/slow", before);
    // Set before enqueue(), so the flag is already there when the transfer starts. This request
    // must end as ABORTED without a single progress report, while the other one gets exactly the
    // report that sets its flag.
    aborted_before->abort_requested = 1;
    queue.enqueue(aborted_during);
    queue.enqueue(aborted_before);
    ASSERT_TRUE(finished(aborted_during));
    ASSERT_TRUE(finished(aborted_before));

    ASSERT_EQ(during->finalized_responses.size(), 1u);
    EXPECT_EQ(during->finalized_responses[0].kind, NetResultKind::ABORTED);
    EXPECT_EQ(during->progress_calls, 1) << "no report after the flag was set";
    EXPECT_EQ(during->progress_calls_after_abort, 0);
    EXPECT_LT(during->received.size(), 64u * 1024);
    ASSERT_EQ(before->finalized_responses.size(), 1u);
    EXPECT_EQ(before->finalized_responses[0].kind, NetResultKind::ABORTED);
    EXPECT_EQ(before->progress_calls, 0);
    // Both requests use the same URL, so one text matches the breadcrumbs of both, hence 2.
    EXPECT_EQ(log.count_breadcrumbs("NetQueue: Action aborted: " + aborted_during->url), 2u)
        << log.dump();
}

TEST_F(NetQueueTest, HandlerRefusingDataFailsTheAttempt) {
    server.set_route("/data", reply(200, "some body"));
    NetQueue queue;
    auto handler = std::make_shared<RecordingHandler>();
    // A nonzero answer refuses the data. The attempt must then count as FAILED although the server
    // sent a complete 200, and it gets a breadcrumb of its own that names the handler's write as
    // the cause.
    handler->data_answer = 1;
    auto request = request_to("/data", handler);
    queue.enqueue(request);
    ASSERT_TRUE(finished(request));
    ASSERT_EQ(handler->finalized_responses.size(), 1u);
    EXPECT_EQ(handler->finalized_responses[0].kind, NetResultKind::FAILED);
    EXPECT_EQ(log.count_breadcrumbs("NetQueue: Action failed in handler write: " + request->url),
              1u)
        << log.dump();
}

// Three responses that break at different points, and one that only looks extreme. The good one is
// queued along with the others, so its success also shows that their failures do not spill over to
// it.
TEST_F(NetQueueTest, BrokenResponsesFail) {
    HttpResponseScript dropped = reply(200, patterned(10000));
    // The server announces 10000 bytes, sends half of them and closes. libcurl sees the missing
    // 5000 and reports CURLE_PARTIAL_FILE.
    dropped.behavior = Behavior::DROP_MID_BODY;
    HttpResponseScript closed = reply(200);
    closed.behavior = Behavior::CLOSE_AT_ONCE;
    HttpResponseScript huge = reply(200, "x");
    huge.huge_header_bytes = 200 * 1024; // beyond libcurl's limit for one header
    HttpResponseScript big = reply(200, "x");
    big.huge_header_bytes = 50 * 1024; // within it
    server.set_route("/dropped", dropped);
    server.set_route("/closed", closed);
    server.set_route("/huge", huge);
    server.set_route("/big", big);
    NetQueue queue;
    std::vector<std::shared_ptr<NetRequest>> broken;
    for (const char* path : {"/dropped", "/closed", "/huge"})
        broken.push_back(request_to(path));
    auto fine = request_to("/big");
    for (const auto& r : broken)
        queue.enqueue(r);
    queue.enqueue(fine);
    // libcurl's result for each; it writes no error text for the header
    // that does not fit.
    const int results[] = {CURLE_PARTIAL_FILE, CURLE_GOT_NOTHING, CURLE_OUT_OF_MEMORY};
    // broken and results are matched by index: /dropped, /closed and /huge must stay in the order
    // of the three codes. For /dropped the expected text contains "(18)", the value of
    // CURLE_PARTIAL_FILE.
    for (std::size_t i = 0; i < broken.size(); ++i) {
        const auto& r = broken[i];
        SCOPED_TRACE(r->url);
        ASSERT_TRUE(finished(r));
        EXPECT_EQ(r->response.kind, NetResultKind::FAILED);
        const std::string text = "NetQueue: Action failed with result \"" + r->response.message +
                                 "\" (" + std::to_string(results[i]) + ") : " + r->url;
        EXPECT_EQ(log.count_breadcrumbs(text), 1u) << log.dump();
        // Checks both directions: the message must be empty for the oversized header and must not
        // be empty for the other two.
        EXPECT_EQ(r->response.message.empty(), results[i] == CURLE_OUT_OF_MEMORY);
    }
    ASSERT_TRUE(finished(fine));
    EXPECT_EQ(fine->response.kind, NetResultKind::SUCCESS) << fine->response.message;
    // The stored value is the leading space, 51200 times 'h' and CR LF, 51203 characters in all. A
    // large header within the limit must arrive uncut.
    EXPECT_EQ(fine->response.headers.at("X-Huge"), " " + std::string(50 * 1024, 'h') + "\r\n");
}

TEST_F(NetQueueTest, RetryGoesBehindEarlierRequests) {
    std::promise<void> release;
    // A shared_future can be copied into the server's callback and waited on from several
    // connection threads. Once the promise is set it stays ready, so only attempts that arrive
    // before release are held and later ones pass straight through.
    std::shared_future<void> released = release.get_future().share();
    server.set_fallback([released](const HttpRequestRecord&) {
        released.wait(); // holds the first attempt until b and c are queued
        return reply(200, "ok");
    });
    NetQueueSettings settings;
    // With a single slot the arrival order at the server is the order in which the queue picked
    // the requests, which makes the exact list below possible.
    settings.max_running = 1;
    NetQueue queue(settings);
    // One verdict per attempt, used in order: two retries, then done, which makes three attempts
    // of /a.
    auto retrying = std::make_shared<RecordingHandler>(std::vector<NetFinalizeResult>{
        NetFinalizeResult::RETRY, NetFinalizeResult::RETRY, NetFinalizeResult::DONE});
    std::vector<bool> finished_at_verdict;
    std::shared_ptr<NetRequest> a = request_to("/a", retrying);
    // Runs during the verdict and notes whether the caller could already see the request as
    // complete. The expected result is false three times, also for the final DONE: the future
    // becomes ready only after the verdict has been applied.
    retrying->on_finalize = [&](NetRequest*) {
        finished_at_verdict.push_back(already_finished(a));
    };
    auto b = request_to("/b", std::make_shared<RecordingHandler>());
    auto c = request_to("/c", std::make_shared<RecordingHandler>());
    queue.enqueue(a);
    queue.enqueue(b);
    queue.enqueue(c);
    // Must come before the waits below. The server holds /a until this point and /a holds the only
    // slot, so waiting first would leave each side waiting for the other.
    release.set_value();
    for (const auto& r : {a, b, c})
        ASSERT_TRUE(finished(r));

    std::vector<std::string> order;
    for (const auto& record : server.requests())
        order.push_back(record.path);
    // The queue starts as a, b, c. The first retry puts a behind c, so b and c run next; the
    // second retry finds the queue empty and a follows itself. A retry that went to the front
    // would give /a three times in a row.
    EXPECT_EQ(order, (std::vector<std::string>{"/a", "/b", "/c", "/a", "/a"}));
    EXPECT_EQ(retrying->finalize_calls, 3);
    EXPECT_EQ(finished_at_verdict, (std::vector<bool>{false, false, false}));
    EXPECT_EQ(a->response.kind, NetResultKind::SUCCESS);
    EXPECT_EQ(log.count_breadcrumbs("NetQueue: Action should retry: " + a->url), 2u) << log.dump();
}

// Repeats a PUT of 40000 bytes. The first attempt has read the upload to its end, so without a
// reset of the read position the second would have nothing left to send.
TEST_F(NetQueueTest, RetryResetsTheResponseAndTheUpload) {
    server.set_route("/echo", reply(200, "r", {{"X-Attempt", "yes"}}));
    NetQueue queue;
    auto handler = std::make_shared<RecordingHandler>(
        std::vector<NetFinalizeResult>{NetFinalizeResult::RETRY, NetFinalizeResult::DONE});
    auto request = request_to("/echo", handler);
    request->method = NetMethod::PUT;
    request->body = patterned(40000);
    queue.enqueue(request);
    ASSERT_TRUE(finished(request));
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].body == request->body);
    EXPECT_TRUE(seen[1].body == request->body) << "the second attempt sends from the start";
    ASSERT_EQ(handler->finalized_responses.size(), 2u);
    // Both replies carry the same header names, so the two attempts must record equally many.
    // Telling old entries from new ones takes replies with different names, which
    // RetryStartsFromAnEmptyResponse sends.
    EXPECT_EQ(handler->finalized_responses[1].headers.size(),
              handler->finalized_responses[0].headers.size());
}

// Sees the response as the next attempt starts: by then a retry has reset it.
class ResetWatchingHandler : public NetHandler {
public:
    // Copies the response before giving the verdict, since a retry resets it. The first call finds
    // one stored copy and returns RETRY; the second finds two and returns DONE. Setting watching
    // arms on_progress() for the attempt that follows.
    NetFinalizeResult finalize(NetRequest* request) override {
        finalized.push_back(request->response);
        watching = true;
        return finalized.size() < 2 ? NetFinalizeResult::RETRY : NetFinalizeResult::DONE;
    }
    // Takes only the first report after a verdict. At that point the new attempt has begun but its
    // reply has not been stored yet; later reports could already show the new status and headers,
    // so the flag is dropped at once.
    void on_progress(NetRequest* request, std::int64_t, std::int64_t) override {
        if (!watching)
            return;
        watching = false;
        at_next_start.push_back(request->response);
    }
    bool watching = false;
    std::vector<NetResponse> finalized;     // worker thread only, read after completion
    std::vector<NetResponse> at_next_start; // likewise
};

TEST_F(NetQueueTest, RetryStartsFromAnEmptyResponse) {
    // The server calls the fallback on its connection threads, not on the test's thread, so the
    // count is atomic.
    std::atomic<int> attempts{0};
    server.set_fallback([&](const HttpRequestRecord&) {
        // Only the first attempt fails, and only it sends X-First.
        if (attempts++ == 0)
            return reply(503, "busy", {{"X-First", "1"}});
        return reply(200, "ok", {{"X-Second", "2"}});
    });
    NetQueue queue;
    auto handler = std::make_shared<ResetWatchingHandler>();
    auto request = request_to("/again", handler);
    queue.enqueue(request);
    ASSERT_TRUE(finished(request));
    ASSERT_EQ(handler->finalized.size(), 2u);
    EXPECT_EQ(handler->finalized[0].status, 503);
    EXPECT_EQ(handler->finalized[0].headers.count("X-First"), 1u);
    ASSERT_EQ(handler->at_next_start.size(), 1u);
    const NetResponse& reset = handler->at_next_start[0];
    EXPECT_EQ(reset.kind, NetResultKind::NONE);
    // A reset response holds -100, which no server can send, and not 0, which stands for an
    // attempt that ended without an HTTP status.
    EXPECT_EQ(reset.status, -100);
    EXPECT_EQ(reset.message, "");
    EXPECT_EQ(reset.headers.count("X-First"), 0u) << "the first attempt's headers are gone";
    // Checked again at the end: the headers of the 503 must not reappear next to those of the 200
    // once the second attempt is complete.
    EXPECT_EQ(handler->finalized[1].headers.count("X-First"), 0u);
    EXPECT_EQ(handler->finalized[1].headers.count("X-Second"), 1u);
    EXPECT_EQ(request->response.status, 200);
    EXPECT_EQ(request->response.kind, NetResultKind::SUCCESS);
}

// Breadcrumbs of the worker are of category network and type "default", at
// the level their situation gives; every one also reaches the log file.
TEST_F(NetQueueTest, BreadcrumbsCarryCategoryTypeAndLevel) {
    server.set_route("/ok", reply(200, "ok"));
    server.set_route("/missing", reply(404));
    RefusingPort closed;
    NetQueueSettings settings;
    settings.max_running = 1;
    NetQueue queue(settings);
    // Each request is there to bring out certain rows of the table below. /ok gives "should retry"
    // and then "finalized", /missing gives "failed in finalization", the closed port gives "failed
    // with result", and the host with a label of 70 characters gives both DNS rows.
    const std::vector<std::shared_ptr<NetRequest>> requests = {
        request_to("/ok", std::make_shared<RecordingHandler>(std::vector<NetFinalizeResult>{
                              NetFinalizeResult::RETRY, NetFinalizeResult::DONE})),
        request_to("/missing", std::make_shared<RecordingHandler>(
                                   std::vector<NetFinalizeResult>{NetFinalizeResult::FAILED})),
        NetRequest::create(closed.url("/x")),
        NetRequest::create("http://" + std::string(70, 'b') + ".invalid/"),
    };
    for (const auto& r : requests)
        queue.enqueue(r);
    for (const auto& r : requests)
        ASSERT_TRUE(finished(r));
    // Stopping first lets the worker write its shutdown line, which the loop over plain log lines
    // expects, and keeps it from adding records while they are being read.
    queue.stop();

    struct Expected {
        const char* text;
        const char* level;
    };
    // Texts are given only up to the part that varies, such as the URL, and are searched for
    // inside the message. The failed lookup gives two entries of different level: info for the
    // request and error for the missing address.
    const Expected expected[] = {
        {"NetQueue: worker thread started.", "info"},
        {"NetQueue: Action should retry: ", "info"},
        {"NetQueue: Action finalized: ", "info"},
        {"NetQueue: Action failed in finalization: ", "info"},
        {"NetQueue: Action failed with result ", "info"},
        {"NetQueue: Failed to contact DNS servers: ", "info"},
        {"NetQueue: No ip address available. Error code 6, Host: ", "error"},
    };
    const auto crumbs = log.breadcrumb_records();
    for (const auto& want : expected) {
        SCOPED_TRACE(want.text);
        const auto found = std::find_if(crumbs.begin(), crumbs.end(), [&](const auto& crumb) {
            return crumb.message.find(want.text) != std::string::npos;
        });
        // ASSERT and not EXPECT, because the next lines dereference the iterator.
        ASSERT_NE(found, crumbs.end()) << log.dump();
        EXPECT_EQ(found->level, want.level);
        EXPECT_EQ(log.count_lines(found->message), 1u) << log.dump();
    }
    for (const auto& crumb : crumbs) {
        SCOPED_TRACE(crumb.message);
        EXPECT_EQ(crumb.category, "network");
        EXPECT_EQ(crumb.type, "default");
    }
    // Plain log lines stay out of the breadcrumbs.
    for (const char* line_only :
         {"NetQueue: Starting net action ", "NetQueue: Primary ip: ", "NetQueue: Action finished: ",
          "NetQueue: Worker thread shutting down."}) {
        EXPECT_GT(log.count_lines(line_only), 0u) << line_only;
        EXPECT_EQ(log.count_breadcrumbs(line_only), 0u) << line_only;
    }
    EXPECT_TRUE(log.events().empty()) << log.dump();
}

// With no connection the request completes without reaching libcurl or the server. Unlike a failed
// transfer, this result is not overridden: the handler says DONE, yet the kind stays
// NO_CONNECTION. Without a handler the outcome is the same.
TEST_F(NetQueueTest, NoConnectionCompletesWithoutATransfer) {
    NetQueueSettings settings;
    settings.has_connection = [] { return false; };
    NetQueue queue(settings);
    auto handler =
        std::make_shared<RecordingHandler>(std::vector<NetFinalizeResult>{NetFinalizeResult::DONE});
    auto with_handler = request_to("/x", handler);
    auto without_handler = request_to("/y");
    queue.enqueue(with_handler);
    queue.enqueue(without_handler);
    ASSERT_TRUE(finished(with_handler));
    ASSERT_TRUE(finished(without_handler));
    for (const auto& r : {with_handler, without_handler}) {
        EXPECT_EQ(r->response.kind, NetResultKind::NO_CONNECTION)
            << "the verdict does not change it";
        EXPECT_EQ(r->response.status, 0);
        EXPECT_EQ(r->response.message, "No network connection available");
        EXPECT_EQ(log.count_lines("NetQueue: No connection available for " + r->url), 1u)
            << log.dump();
    }
    EXPECT_EQ(handler->finalize_calls, 1);
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_EQ(log.count_lines("NetQueue: Starting net action"), 0u);
}

TEST_F(NetQueueTest, NoConnectionRetryTriesAgainLater) {
    server.set_route("/later", reply(200, "finally"));
    // Written by the handler on the worker thread and read by has_connection, while the test's
    // thread owns the variable; hence atomic.
    std::atomic<bool> connected{false};
    NetQueueSettings settings;
    settings.has_connection = [&] { return connected.load(); };
    NetQueue queue(settings);
    auto handler = std::make_shared<RecordingHandler>(std::vector<NetFinalizeResult>{
        NetFinalizeResult::RETRY, NetFinalizeResult::RETRY, NetFinalizeResult::DONE});
    // The lambda is stored in the handler and captures the handler's pointer by reference.
    // Captured by value, the handler would own a pointer to itself and would not be freed. The
    // condition relies on finalize_calls counting only verdicts already given: it is 0 in the
    // first call and 1 in the second.
    handler->on_finalize = [&](NetRequest* r) {
        // Comes back online after the second failed start.
        if (r->response.kind == NetResultKind::NO_CONNECTION && handler->finalize_calls == 1)
            connected = true;
    };
    auto request = request_to("/later", handler);
    queue.enqueue(request);
    ASSERT_TRUE(finished(request));
    ASSERT_EQ(handler->finalized_responses.size(), 3u);
    EXPECT_EQ(handler->finalized_responses[0].kind, NetResultKind::NO_CONNECTION);
    EXPECT_EQ(handler->finalized_responses[1].kind, NetResultKind::NO_CONNECTION);
    EXPECT_EQ(handler->finalized_responses[2].kind, NetResultKind::SUCCESS);
    EXPECT_EQ(request->response.kind, NetResultKind::SUCCESS);
    EXPECT_EQ(request->response.status, 200);
    // Only the third attempt got as far as the server; the two without a connection made no
    // request.
    EXPECT_EQ(server.request_count(), 1u);
}

// While a request cycles for want of a connection the worker waits between
// passes (libcurl has nothing to wait on then); a request pushed meanwhile is
// still served, and the cycling one ends once its handler lets go.
TEST_F(NetQueueTest, OfflineRetryCycleStillServesNewRequests) {
    // finalize() runs on the worker while the test sets released and reads calls, so both are
    // atomic. A promise may be set only once, so the exact comparison with 2 matters: ">= 2" would
    // throw on the third call.
    struct RetryUntilReleased : NetHandler {
        NetFinalizeResult finalize(NetRequest*) override {
            if (++calls == 2)
                second_failure.set_value();
            return released ? NetFinalizeResult::DONE : NetFinalizeResult::RETRY;
        }
        std::atomic<int> calls{0};
        std::atomic<bool> released{false};
        std::promise<void> second_failure;
    };
    NetQueueSettings settings;
    settings.has_connection = [] { return false; };
    NetQueue queue(settings);
    auto cycling = std::make_shared<RetryUntilReleased>();
    auto second_failure = cycling->second_failure.get_future();
    auto first = request_to("/cycling", cycling);
    queue.enqueue(first);
    // The second failure proves that the request went back into the queue and was picked up again,
    // so the cycle is really running before the next request is added.
    ASSERT_EQ(second_failure.wait_for(patience), std::future_status::ready);

    auto later = request_to("/later");
    queue.enqueue(later);
    ASSERT_TRUE(finished(later));
    EXPECT_EQ(later->response.kind, NetResultKind::NO_CONNECTION);
    EXPECT_FALSE(already_finished(first));

    // The next verdict is DONE, which ends the cycle. It does not turn the result into a success:
    // the kind remains NO_CONNECTION.
    cycling->released = true;
    ASSERT_TRUE(finished(first));
    EXPECT_EQ(first->response.kind, NetResultKind::NO_CONNECTION);
    queue.stop();
    // One log line is expected per failed start, and each failed start asks for one verdict. The
    // number of rounds depends on timing, so the handler's own count is the expected value; stop()
    // above makes both final.
    EXPECT_EQ(log.count_lines("NetQueue: No connection available for " + first->url),
              static_cast<std::size_t>(cycling->calls.load()));
}

TEST_F(NetQueueTest, StopWaitsForRunningAndQueuedRequests) {
    HttpResponseScript slow = reply(200, "slow");
    slow.delay = std::chrono::milliseconds(100);
    server.set_route("/slow", slow);
    NetQueueSettings settings;
    // Six requests of at least 100 ms each in two slots need three rounds, so stop() is called
    // while requests are still waiting for a slot. That way it is tested for queued requests as
    // well as for running ones.
    settings.max_running = 2;
    NetQueue queue(settings);
    std::vector<std::shared_ptr<NetRequest>> requests;
    for (int i = 0; i < 6; ++i) {
        requests.push_back(request_to("/slow", std::make_shared<RecordingHandler>()));
        queue.enqueue(requests.back());
    }
    queue.stop();
    for (const auto& r : requests) {
        // A check that does not wait. finished() would wait for a late request and so hide a
        // stop() that returned too early.
        EXPECT_TRUE(already_finished(r)) << "stop returned before a request completed";
        EXPECT_EQ(r->response.kind, NetResultKind::SUCCESS);
    }
    EXPECT_EQ(server.request_count(), 6u);
    EXPECT_EQ(log.count_lines("NetQueue: Worker thread shutting down."), 1u) << log.dump();

    // A later request starts a new worker; destroying the queue waits for it.
    auto later = request_to("/slow", std::make_shared<RecordingHandler>());
    queue.enqueue(later);
    ASSERT_TRUE(finished(later));
    EXPECT_EQ(later->response.kind, NetResultKind::SUCCESS);
    queue.stop();
    queue.stop(); // a second stop has nothing to do
    // Two lines for two workers: the one stopped above and the one started by the later request.
    // The repeated stop() must not add a third.
    EXPECT_EQ(log.count_lines("NetQueue: Worker thread shutting down."), 2u);
}

TEST_F(NetQueueTest, DestroyingTheQueueCompletesEverything) {
    HttpResponseScript slow = reply(200, "slow");
    slow.delay = std::chrono::milliseconds(50);
    server.set_route("/slow", slow);
    std::vector<std::shared_ptr<NetRequest>> requests;
    {
        // The inner scope ends the queue's life without a call to stop(). The destructor alone has
        // to wait for the running and queued requests, and the checks after the scope do not wait
        // themselves.
        NetQueue queue;
        for (int i = 0; i < 4; ++i) {
            requests.push_back(request_to("/slow"));
            queue.enqueue(requests.back());
        }
    }
    for (const auto& r : requests) {
        EXPECT_TRUE(already_finished(r));
        EXPECT_EQ(r->response.kind, NetResultKind::SUCCESS);
    }
    NetQueue never_used; // destroying a queue that never started a worker
}

TEST_F(NetQueueTest, HandlerMayEnqueueFromFinalize) {
    server.set_route("/first", reply(200, "1"));
    server.set_route("/second", reply(200, "2"));
    NetQueue queue;
    auto second = request_to("/second", std::make_shared<RecordingHandler>());
    auto handler = std::make_shared<RecordingHandler>();
    // enqueue() is called from inside a verdict, while the queue is still dealing with the first
    // request. If the queue held a lock across finalize() that enqueue() also takes, this call
    // would block and the waits below would fail.
    handler->on_finalize = [&](NetRequest*) { queue.enqueue(second); };
    auto first = request_to("/first", handler);
    queue.enqueue(first);
    ASSERT_TRUE(finished(first));
    ASSERT_TRUE(finished(second));
    EXPECT_EQ(second->response.kind, NetResultKind::SUCCESS);
}

// Messages of a kind the worker does not expect, served ahead of libcurl's
// own by the binding below.
CURLMsg odd_messages[2];
// Counts how many of the two prepared messages have been handed out. It and the messages are at
// namespace scope because the replacement function cannot capture, and because it returns pointers
// that must stay valid after it returns.
std::atomic<int> odd_messages_served{0};

TEST_F(NetQueueTest, OddCurlMessagesAreReportedAndIgnored) {
    // Value initialization clears the whole message, so the easy handle is null in both. The
    // second message depends on that: its kind is the usual DONE and only the handle is missing.
    odd_messages[0] = CURLMsg{};
    odd_messages[0].msg = CURLMSG_LAST; // neither DONE nor any other known kind
    odd_messages[1] = CURLMsg{};
    odd_messages[1].msg = CURLMSG_DONE; // done, but no handle
    odd_messages_served = 0;
    auto binding = std::make_shared<curl_binding>(*curl_binding::linked());
    // The first call returns message 0, the second message 1, and from the third on libcurl's real
    // queue is read. Setting *left to 1 says that more is to come, so a caller that goes by this
    // count keeps reading.
    binding->multi_info_read_fn = [](CURLM* multi, int* left) -> CURLMsg* {
        const int next = odd_messages_served.load();
        if (next < 2) {
            odd_messages_served = next + 1;
            *left = 1;
            return &odd_messages[next];
        }
        return (curl_multi_info_read)(multi, left);
    };
    server.set_route("/x", reply(200, "x"));
    NetQueueSettings settings;
    settings.curl = binding;
    NetQueue queue(settings);
    auto handler = std::make_shared<RecordingHandler>();
    auto request = request_to("/x", handler);
    queue.enqueue(request);
    ASSERT_TRUE(finished(request));
    queue.stop();

    // The odd messages come ahead of the real one. The request still succeeds with a single
    // verdict, so neither of them ended the reading or was taken for this transfer.
    EXPECT_EQ(request->response.kind, NetResultKind::SUCCESS);
    EXPECT_EQ(handler->finalize_calls, 1);
    const std::string unknown =
        "NetQueue: Unrecognized CURL message: " + std::to_string(static_cast<int>(CURLMSG_LAST));
    const std::string no_handle = "NetQueue: CURL message handler called with no handle: " +
                                  std::to_string(static_cast<int>(CURLMSG_DONE));
    EXPECT_EQ(log.count_breadcrumbs(unknown), 1u) << log.dump();
    EXPECT_EQ(log.count_breadcrumbs(no_handle), 1u);
    // Each event text stands alone (after the event's source prefix): no log
    // line of its own.
    const auto events = log.events();
    // Counts the events that end in the given text. The size check comes first because
    // event.size() - text.size() is unsigned and would wrap for a shorter event. The "] " at the
    // start of the texts ties the match to the end of the source prefix, so wording with
    // "NetQueue: " in front would not count.
    const auto events_ending = [&](const std::string& text) {
        return std::count_if(events.begin(), events.end(), [&](const std::string& event) {
            return event.size() >= text.size() &&
                   event.compare(event.size() - text.size(), text.size(), text) == 0;
        });
    };
    EXPECT_EQ(events_ending("] Unrecognized CURL message"), 1) << log.dump();
    EXPECT_EQ(events_ending("] CURL message handler called with no handle"), 1);
    // The breadcrumb's line contains the same words, so one match is expected. A second one would
    // mean that the event had been written to the log as well.
    EXPECT_EQ(log.count_lines("Unrecognized CURL message"), 1u) << "the breadcrumb's line only";
    EXPECT_EQ(log.count_lines("CURL message handler called with no handle"), 1u);
}

// Transfers that cannot start end as FAILED, once, with a reason.
struct UnstartableCase {
    const char* label;
    std::shared_ptr<curl_binding> binding;
    // Expected both as response.message and in parentheses at the end of the breadcrumb.
    const char* message;
};

// Makes each step of starting a transfer fail in turn. An empty binding has no libcurl functions
// at all; the other three are copies of the linked one with a single entry replaced, so the steps
// before the failing one work normally.
std::vector<UnstartableCase> unstartable_cases() {
    auto unloaded = std::make_shared<curl_binding>();
    auto no_handle = std::make_shared<curl_binding>(*curl_binding::linked());
    no_handle->easy_init_fn = []() -> CURL* { return nullptr; };
    auto add_fails = std::make_shared<curl_binding>(*curl_binding::linked());
    // CURLM_ADDED_ALREADY has the value 7, which is the number expected in the message. In the
    // case without a multi handle the expected number is 1, CURLM_BAD_HANDLE.
    add_fails->multi_add_handle_fn = [](CURLM*, CURL*) { return CURLM_ADDED_ALREADY; };
    auto no_multi = std::make_shared<curl_binding>(*curl_binding::linked());
    no_multi->multi_init_fn = []() -> CURLM* { return nullptr; };
    return {
        {"libcurl not loaded", unloaded, "libcurl is not available"},
        {"no easy handle", no_handle, "Could not create a libcurl transfer"},
        {"multi add fails", add_fails, "Could not start the libcurl transfer (multi error 7)"},
        {"no multi handle", no_multi, "Could not start the libcurl transfer (multi error 1)"},
    };
}

// A start that fails is final: the handler is asked once and its RETRY is not followed. This
// differs from a missing connection, where RETRY queues the request again, because a broken
// libcurl would fail the same way each time.
TEST_F(NetQueueTest, TransferThatCannotStartFailsOnce) {
    server.set_route("/x", reply(200, "x"));
    for (const auto& c : unstartable_cases()) {
        SCOPED_TRACE(c.label);
        // SetUp() runs once for the whole test, but the breadcrumb count below is per case, so the
        // recorder is cleared for each one.
        log.clear();
        NetQueueSettings settings;
        settings.curl = c.binding;
        settings.max_running = 1;
        NetQueue queue(settings);
        std::vector<std::shared_ptr<RecordingHandler>> handlers;
        std::vector<std::shared_ptr<NetRequest>> requests;
        for (int i = 0; i < 3; ++i) {
            // Even a handler asking for a retry cannot keep it cycling.
            handlers.push_back(std::make_shared<RecordingHandler>(
                std::vector<NetFinalizeResult>{NetFinalizeResult::RETRY}));
            requests.push_back(request_to("/x", handlers.back()));
            queue.enqueue(requests.back());
        }
        requests.push_back(request_to("/x")); // and one without a handler
        queue.enqueue(requests.back());
        for (std::size_t i = 0; i < requests.size(); ++i) {
            ASSERT_TRUE(finished(requests[i]));
            EXPECT_EQ(requests[i]->response.kind, NetResultKind::FAILED);
            EXPECT_EQ(requests[i]->response.status, 0);
            EXPECT_EQ(requests[i]->response.message, c.message);
            // Indexes 0 to 2 have a handler; index 3 is the request without one, and handlers has
            // no entry for it.
            if (i < handlers.size()) {
                EXPECT_EQ(handlers[i]->finalize_calls, 1);
                EXPECT_EQ(handlers[i]->finalized_responses[0].kind, NetResultKind::FAILED);
            }
        }
        // The four requests share one URL, so a single text covers them: three with a handler and
        // one without.
        EXPECT_EQ(log.count_breadcrumbs("NetQueue: Action could not start: " + requests[0]->url +
                                        " (" + c.message + ")"),
                  4u)
            << log.dump();
        queue.stop();
    }
    EXPECT_EQ(server.request_count(), 0u);
}

// Four threads queue 160 requests with mixed outcomes into four slots. The exact sums at the end
// would show a lost, doubled or late completion.
TEST_F(NetQueueTest, EveryRequestCompletesExactlyOnceUnderLoad) {
    server.set_route("/ok", reply(200, "ok"));
    server.set_route("/missing", reply(404));
    HttpResponseScript silent;
    silent.behavior = Behavior::NEVER_ANSWER;
    server.set_route("/silent", silent);
    RefusingPort closed;

    NetQueueSettings settings;
    settings.max_running = 4;
    NetQueue queue(settings);
    constexpr int threads = 4;
    constexpr int per_thread = 40;
    // Sized before the threads start and not grown afterwards. Each producer writes only its own
    // indexes, so the vectors need no lock; adding elements from several threads would.
    std::vector<std::shared_ptr<NetRequest>> requests(threads * per_thread);
    std::vector<std::shared_ptr<RecordingHandler>> handlers(requests.size());
    std::vector<int> expected_finalize(requests.size());
    std::vector<std::thread> producers;
    for (int t = 0; t < threads; ++t) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                // Gives each thread its own block of 40 indexes: thread 2 at i = 5 writes index
                // 85, and no other thread does.
                const std::size_t k = static_cast<std::size_t>(t * per_thread + i);
                std::vector<NetFinalizeResult> verdicts{NetFinalizeResult::DONE};
                // Every fifth request retries once. As 5 and 4 share no factor, the retries spread
                // over the four URLs: k = 4 goes to /ok, 9 to /missing, 14 to the closed port and
                // 19 to /silent, and this repeats every 20 indexes.
                if (k % 5 == 4)
                    verdicts = {NetFinalizeResult::RETRY, NetFinalizeResult::DONE};
                expected_finalize[k] = static_cast<int>(verdicts.size());
                handlers[k] = std::make_shared<RecordingHandler>(verdicts);
                std::string url;
                switch (k % 4) {
                case 0:
                    url = server.url("/ok");
                    break;
                case 1:
                    url = server.url("/missing");
                    break;
                case 2:
                    url = closed.url("/refused");
                    break;
                default:
                    url = server.url("/silent");
                    break;
                }
                requests[k] = NetRequest::create(url);
                // This limit is what ends the /silent transfers. There are 40 of them and 8 are
                // retried, so 48 attempts of 200 ms share four slots, which takes at least 2.4
                // seconds.
                requests[k]->timeout_ms = 200;
                requests[k]->set_handler(handlers[k]);
                queue.enqueue(requests[k]);
            }
        });
    }
    // The joins make the producers' writes to the vectors visible here. Before them, the loops
    // below could read entries that are not filled yet.
    for (auto& producer : producers)
        producer.join();
    for (std::size_t k = 0; k < requests.size(); ++k) {
        ASSERT_TRUE(finished(requests[k])) << requests[k]->url;
        EXPECT_EQ(handlers[k]->finalize_calls, expected_finalize[k]) << requests[k]->url;
    }
    queue.stop();
    for (std::size_t k = 0; k < requests.size(); ++k) {
        // The one owner left is the vector itself. The count means something only after stop(),
        // when the worker can no longer hold or drop a reference.
        EXPECT_EQ(requests[k].use_count(), 1) << "the queue let go of every request";
        EXPECT_EQ(handlers[k]->finalize_calls, expected_finalize[k]) << "no late verdict";
    }
    // The finish line is written once per attempt, not per request, and also for attempts that
    // were refused or timed out: 160 first attempts and 160 / 5 = 32 retries make 192.
    EXPECT_EQ(log.count_lines("NetQueue: Action finished: "),
              static_cast<std::size_t>(threads * per_thread + threads * per_thread / 5));
    EXPECT_EQ(log.count_breadcrumbs("NetQueue: worker thread started."), 1u)
        << "only the first request starts a worker";
    EXPECT_EQ(log.count_lines("NetQueue: Worker thread shutting down."), 1u);
}

} // namespace
} // namespace tarvik::net
