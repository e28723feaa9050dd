// What a handler learns of a response before its body (on_response), and
// the body as sent or as decoded (NetRequest::decompress): real libcurl
// against the loopback test server.
#include "http_test_server.h"
#include "net/NetQueue.h"
#include "net_test_support.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace tarvik::net {
namespace {

using namespace test;
using tarvik::test::HttpTestServer;

// Records each on_response and answers it with `answer`.
class StatusHandler : public RecordingHandler {
public:
    std::int32_t on_response(NetRequest* request, std::int32_t status) override {
        statuses.push_back(status);
        marker_seen = request->response.find_header("X-Marker") != nullptr;
        body_before = received;
        return answer;
    }
    std::int32_t answer = 0;
    // Worker thread only; read after completion.
    std::vector<std::int32_t> statuses;
    bool marker_seen = false;
    std::string body_before; // what on_data had had by then
};

struct ResponseCase {
    const char* label;
    const char* path;
    bool expect_continue; // a POST that waits for "100 Continue" first
    std::int32_t answer;
    std::vector<std::int32_t> statuses;
    NetResultKind kind;
    const char* body; // what on_data received; "" for nothing
};

class OnResponse : public ::testing::Test {
protected:
    void SetUp() override {
        server.set_route("/plain", reply(200, body, {{"X-Marker", "1"}}));
        server.set_route("/hop", reply(302, "moved", {{"Location", "/plain"}}));
        server.set_route("/nowhere", reply(302, "stays", {{"X-Marker", "1"}}));
        server.set_route("/missing", reply(404, "missing", {{"X-Marker", "1"}}));
    }
    const std::string body = patterned(200 * 1024); // many chunks
    HttpTestServer server;
};

// Once per attempt, for the response whose body follows: never for an
// interim 1xx or a redirect that is followed, and before any byte of the
// body; a refusal keeps every byte of the body from on_data.
TEST_F(OnResponse, ComesOnceBeforeTheBodyAndCanRefuseIt) {
    const std::string big = body;
    const ResponseCase cases[] = {
        {"plain", "/plain", false, 0, {200}, NetResultKind::SUCCESS, "BIG"},
        {"followed redirect", "/hop", false, 0, {200}, NetResultKind::SUCCESS, "BIG"},
        {"3xx without Location", "/nowhere", false, 0, {302}, NetResultKind::SUCCESS, "stays"},
        {"error status", "/missing", false, 0, {404}, NetResultKind::FAILED, "missing"},
        {"after 100 Continue", "/plain", true, 0, {200}, NetResultKind::SUCCESS, "BIG"},
        {"refused", "/plain", false, 1, {200}, NetResultKind::FAILED, ""},
        {"refused after a redirect", "/hop", false, 1, {200}, NetResultKind::FAILED, ""},
        {"refused error status", "/missing", false, 1, {404}, NetResultKind::FAILED, ""},
    };
    NetQueue queue;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto request = NetRequest::create(server.url(c.path));
        if (c.expect_continue) {
            request->method = NetMethod::POST;
            request->body = std::string(4096, 'b');
            request->headers["Expect"] = "100-continue";
        }
        auto handler = std::make_shared<StatusHandler>();
        handler->answer = c.answer;
        request->set_handler(handler);
        queue.enqueue(request);
        ASSERT_TRUE(finished(request));
        EXPECT_EQ(handler->statuses, c.statuses);
        EXPECT_TRUE(handler->marker_seen) << "the headers were not there yet";
        EXPECT_EQ(handler->body_before, "");
        ASSERT_EQ(handler->finalize_calls, 1);
        // As classified, before the handler's verdict.
        EXPECT_EQ(handler->finalized_responses.at(0).kind, c.kind)
            << handler->finalized_responses.at(0).message;
        const std::string expected = std::string(c.body) == "BIG" ? big : c.body;
        EXPECT_TRUE(handler->received == expected) << handler->received.size() << " bytes";
    }
}

// gzip of "unfolded text, unfolded text, unfolded text\n".
const unsigned char gzipped[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03,
                                 0x2b, 0xcd, 0x4b, 0xcb, 0xcf, 0x49, 0x49, 0x4d, 0x51, 0x28,
                                 0x49, 0xad, 0x28, 0xd1, 0x51, 0x28, 0xc5, 0xc3, 0xe5, 0x02,
                                 0x00, 0x42, 0xd2, 0x33, 0x77, 0x2c, 0x00, 0x00, 0x00};

// By default a request asks for no encoding and gets the body as sent,
// even when the server compresses it unasked; only a request that wants
// decoding offers the encodings libcurl can decode.
TEST(Decompress, OnlyWhenAskedFor) {
    const std::string packed(reinterpret_cast<const char*>(gzipped), sizeof gzipped);
    HttpTestServer server;
    server.set_route("/packed", reply(200, packed, {{"Content-Encoding", "gzip"}}));
    const bool decoder = (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_LIBZ) != 0;
    NetQueue queue;
    for (const bool decompress : {false, true}) {
        SCOPED_TRACE(decompress ? "decompress" : "as sent");
        if (decompress && !decoder) {
            std::cout << "[ SKIPPED  ] decoding: this libcurl has no zlib\n";
            continue;
        }
        auto request = NetRequest::create(server.url("/packed"));
        request->decompress = decompress;
        auto handler = std::make_shared<RecordingHandler>();
        request->set_handler(handler);
        queue.enqueue(request);
        ASSERT_TRUE(finished(request));
        EXPECT_EQ(request->response.kind, NetResultKind::SUCCESS);
        const auto seen = server.requests();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().has_header("Accept-Encoding"), decompress);
        EXPECT_TRUE(handler->received ==
                    (decompress ? "unfolded text, unfolded text, unfolded text\n" : packed))
            << handler->received.size() << " bytes";
    }
}

} // namespace
} // namespace tarvik::net
