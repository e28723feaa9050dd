// How much of a reply a request takes in (NetRequest::max_response_bytes),
// and what of its URL the log lines and breadcrumbs show: real libcurl
// against the loopback test server.
#include "http_test_server.h"
#include "net/NetQueue.h"
#include "net_test_support.h"
#include "reply_bombs.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace tarvik::net {
namespace {

using namespace test;
using tarvik::test::HttpResponseScript;
using tarvik::test::HttpTestServer;
using tarvik::test::RefusingPort;

constexpr std::int64_t limit = 10000;
constexpr std::uint64_t mebibyte = 1024 * 1024;

struct LimitCase {
    const char* label;
    HttpResponseScript script;
    std::int64_t limit;
    NetResultKind kind; // as classified
    bool whole_body;    // on_data got the whole body
};

HttpResponseScript slow_chunks(std::string body) {
    HttpResponseScript script = reply(200, std::move(body));
    script.chunk_size = 1500;
    return script;
}

HttpResponseScript huge_header(std::size_t bytes) {
    HttpResponseScript script = reply(200, "small");
    script.huge_header_bytes = bytes;
    return script;
}

// The limit is checked as the bytes come, before on_data: a reply past it
// fails with a message naming the limit, and the handler never holds more
// than the limit. Headers have a budget of their own, of the same size.
TEST(ReplyLimit, IsKeptWhileTheReplyArrives) {
    const LimitCase cases[] = {
        {"body of exactly the limit", reply(200, patterned(limit)), limit, NetResultKind::SUCCESS,
         true},
        {"one byte more", reply(200, patterned(limit + 1)), limit, NetResultKind::FAILED, false},
        {"far more, in slow chunks", slow_chunks(patterned(40 * limit)), limit,
         NetResultKind::FAILED, false},
        {"an error status with a large body", reply(500, patterned(3 * limit)), limit,
         NetResultKind::FAILED, false},
        {"header lines past the limit", huge_header(2 * limit), limit, NetResultKind::FAILED,
         false},
        {"no limit", reply(200, patterned(40 * limit)), 0, NetResultKind::SUCCESS, true},
    };
    HttpTestServer server;
    NetQueue queue;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LogRecorder::instance().clear();
        server.set_route("/reply", c.script);
        auto request = NetRequest::create(server.url("/reply"));
        request->max_response_bytes = c.limit;
        auto handler = std::make_shared<RecordingHandler>();
        request->set_handler(handler);
        queue.enqueue(request);
        ASSERT_TRUE(finished(request));
        ASSERT_EQ(handler->finalized_responses.size(), 1u);
        const NetResponse& response = handler->finalized_responses[0];
        EXPECT_EQ(response.kind, c.kind) << response.message;
        if (c.whole_body) {
            EXPECT_TRUE(handler->received == c.script.body) << handler->received.size();
            EXPECT_EQ(response.message, "");
            continue;
        }
        EXPECT_LE(handler->received.size(), static_cast<std::size_t>(limit));
        const std::string text = "The reply is larger than the limit of 10000 bytes";
        EXPECT_EQ(response.message, text);
        auto& log = LogRecorder::instance();
        EXPECT_EQ(
            log.count_breadcrumbs("NetQueue: Action failed: " + text + ": " + server.url("/reply")),
            1u)
            << log.dump();
        EXPECT_EQ(log.count_lines("NetQueue: Action failed: " + text), 1u);
    }
}

// A small gzip body that unfolds into 512 MiB: a request that asks for
// decoding counts the decoded bytes, one that does not (the default) takes
// the bytes as sent; neither lets the process grow anywhere near the
// unfolded size.
TEST(ReplyLimit, AGzipBombTakesNoMoreThanTheLimit) {
    const std::string bomb = gzip_of_zeros(512);
    ASSERT_GT(bomb.size(), 0u);
    ASSERT_LT(bomb.size(), mebibyte);
    HttpTestServer server;
    server.set_route("/bomb", reply(200, bomb, {{"Content-Encoding", "gzip"}}));
    const bool decoder = (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_LIBZ) != 0;
    NetQueue queue;
    for (const bool decompress : {false, true}) {
        SCOPED_TRACE(decompress ? "decoded" : "as sent");
        if (decompress && !decoder) {
            std::cout << "[ SKIPPED  ] decoding: this libcurl has no zlib\n";
            continue;
        }
        auto request = NetRequest::create(server.url("/bomb"));
        request->decompress = decompress;
        request->max_response_bytes = static_cast<std::int64_t>(mebibyte);
        auto handler = std::make_shared<RecordingHandler>();
        request->set_handler(handler);
        queue.enqueue(request);
        ASSERT_TRUE(finished(request));
        const NetResponse& response = handler->finalized_responses.at(0);
        if (decompress) {
            EXPECT_EQ(response.kind, NetResultKind::FAILED);
            EXPECT_EQ(response.message, "The reply is larger than the limit of 1048576 bytes");
            EXPECT_LE(handler->received.size(), mebibyte);
        } else {
            EXPECT_EQ(response.kind, NetResultKind::SUCCESS) << response.message;
            EXPECT_TRUE(handler->received == bomb) << "the body was decoded";
        }
    }
    const std::uint64_t peak = peak_resident_bytes();
    if (peak == 0) {
        std::cout << "[ SKIPPED  ] the resident set: no figure here, or sanitizers count theirs\n";
        return;
    }
    EXPECT_LT(peak, 64 * mebibyte);
}

// A URL's query string, fragment and user information stay out of every log
// line and breadcrumb, whatever becomes of the request; its host and path
// are there.
TEST(LoggedUrls, CarryNoQueryFragmentOrUserInformation) {
    HttpTestServer server;
    server.set_route("/private/path", reply(404, "no"));
    RefusingPort refusing;
    const std::string port = std::to_string(server.port());
    // A POST with a body follows no redirect to another host: the refused
    // target is named in the request's message and a breadcrumb.
    server.set_route("/hop", reply(302, "",
                                   {{"Location", "http://localhost:" + port +
                                                     "/next?token=hop-token#hop-frag"}}));
    struct UrlCase {
        const char* label;
        std::string url;
        std::string shown;
        NetMethod method;
    };
    const std::string secret = "session=s3cr3t-value";
    const UrlCase cases[] = {
        {"answered 404",
         "http://alice:pw-alice@127.0.0.1:" + port + "/private/path?" + secret + "#frag-secret",
         "http://127.0.0.1:" + port + "/private/path", NetMethod::GET},
        {"connection refused", refusing.url("/down?" + secret), refusing.url("/down"),
         NetMethod::GET},
        {"redirect refused", "http://127.0.0.1:" + port + "/hop?" + secret,
         "http://127.0.0.1:" + port + "/hop", NetMethod::POST},
    };
    NetQueue queue;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto& log = LogRecorder::instance();
        log.clear();
        auto request = NetRequest::create(c.url);
        request->method = c.method;
        if (c.method == NetMethod::POST)
            request->body = "body";
        request->set_handler(std::make_shared<RecordingHandler>());
        queue.enqueue(request);
        ASSERT_TRUE(finished(request));
        EXPECT_EQ(log.count_lines("NetQueue: Starting net action " + c.shown), 1u) << log.dump();
        EXPECT_GE(log.count_breadcrumbs(c.shown), 1u) << log.dump();
        for (const char* leak : {"s3cr3t", "session", "frag-secret", "alice", "pw-alice",
                                 "hop-token", "hop-frag", "?", "#"}) {
            EXPECT_EQ(log.count_lines(leak), 0u) << leak << "\n" << log.dump();
            EXPECT_EQ(log.count_breadcrumbs(leak), 0u) << leak << "\n" << log.dump();
            EXPECT_EQ(request->response.message.find(leak), std::string::npos)
                << request->response.message;
        }
        if (c.method == NetMethod::POST) {
            EXPECT_EQ(request->response.message,
                      "Redirect to another host not followed: http://localhost:" + port + "/next");
        }
    }
}

} // namespace
} // namespace tarvik::net
