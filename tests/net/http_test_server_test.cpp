// The loopback server itself, driven by plain libcurl: what other suites rely
// on when they read its records.
#include "http_test_server.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>

namespace tarvik::test {
namespace {

// The server tests script a loopback server, send requests to it through a blocking libcurl easy
// handle and compare what the client received with what the server recorded. Easy owns one handle
// together with its header list and reply body, and Upload feeds libcurl a request body from a
// string. Options set on a handle stay in force for later get calls, so a test sets them first and
// may then reuse the handle and its connection. libcurl keeps the addresses it is given, so the
// Easy and the Upload must outlive the transfer.
struct Easy {
    Easy() : handle(curl_easy_init()) {
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Easy::collect);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    }
    ~Easy() {
        // The handle goes before the list, because libcurl does not copy the list given to
        // CURLOPT_HTTPHEADER. Freeing a null list does nothing.
        curl_easy_cleanup(handle);
        curl_slist_free_all(headers);
    }
    // A copy would free the same handle and list twice, and its handle would still write into the
    // first object's body.
    Easy(const Easy&) = delete;
    Easy& operator=(const Easy&) = delete;

    // Reporting fewer bytes than size * count would make libcurl fail the transfer with a write
    // error.
    static std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
    }
    CURLcode get(const std::string& url) {
        // collect only appends, so a reused handle would otherwise add this reply to the last one.
        body.clear();
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        return curl_easy_perform(handle);
    }
    long status() {
        long code = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    CURL* handle;
    curl_slist* headers = nullptr;
    std::string body;
};

struct Upload {
    std::string data;
    std::size_t offset = 0;
    // Copies the smaller of the buffer's room and what is left. At the end it returns 0, which
    // libcurl takes as the end of the body: 100000 bytes through a 65536-byte buffer give 65536,
    // 34464, then 0.
    static std::size_t read(char* buffer, std::size_t size, std::size_t count, void* self) {
        auto* up = static_cast<Upload*>(self);
        const std::size_t n = std::min(size * count, up->data.size() - up->offset);
        up->data.copy(buffer, n, up->offset);
        up->offset += n;
        return n;
    }
};

TEST(HttpTestServer, RoutesFallbackAndKeepAlive) {
    HttpTestServer server;
    ASSERT_NE(server.port(), 0);
    HttpResponseScript hello;
    hello.body = "hello";
    hello.headers = {{"X-Test", "1"}};
    server.set_route("/hello", hello);
    Easy easy;
    ASSERT_EQ(easy.get(server.url("/hello?q=1")), CURLE_OK);
    EXPECT_EQ(easy.status(), 200);
    EXPECT_EQ(easy.body, "hello");
    ASSERT_EQ(easy.get(server.url("/nothing-here")), CURLE_OK);
    EXPECT_EQ(easy.status(), 404);
    server.set_fallback([](const HttpRequestRecord& r) {
        HttpResponseScript echo;
        echo.status = 202;
        echo.body = r.method + " " + r.target;
        return echo;
    });
    ASSERT_EQ(easy.get(server.url("/else")), CURLE_OK);
    EXPECT_EQ(easy.status(), 202);
    EXPECT_EQ(easy.body, "GET /else");

    ASSERT_TRUE(server.wait_for_requests(3));
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].target, "/hello?q=1");
    EXPECT_EQ(seen[0].path, "/hello");
    EXPECT_EQ(seen[0].header("host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(server.connection_count(), 1u) << "one kept-alive connection";
}

TEST(HttpTestServer, ReadsChunkedAndExpectContinueBodies) {
    HttpTestServer server;
    Easy chunked;
    Upload up{std::string(100000, 'c')};
    chunked.headers = curl_slist_append(nullptr, "Transfer-Encoding: chunked");
    curl_easy_setopt(chunked.handle, CURLOPT_HTTPHEADER, chunked.headers);
    curl_easy_setopt(chunked.handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(chunked.handle, CURLOPT_READFUNCTION, &Upload::read);
    curl_easy_setopt(chunked.handle, CURLOPT_READDATA, &up);
    ASSERT_EQ(chunked.get(server.url("/chunked")), CURLE_OK);

    Easy expecting;
    Upload small{"expected body"};
    expecting.headers = curl_slist_append(nullptr, "Expect: 100-continue");
    curl_easy_setopt(expecting.handle, CURLOPT_HTTPHEADER, expecting.headers);
    curl_easy_setopt(expecting.handle, CURLOPT_UPLOAD, 1L);
    // With the size known, libcurl sends a Content-Length instead of a chunked body.
    curl_easy_setopt(expecting.handle, CURLOPT_INFILESIZE, static_cast<long>(small.data.size()));
    curl_easy_setopt(expecting.handle, CURLOPT_READFUNCTION, &Upload::read);
    curl_easy_setopt(expecting.handle, CURLOPT_READDATA, &small);
    ASSERT_EQ(expecting.get(server.url("/expect")), CURLE_OK);

    // No wait is needed: both transfers have ended, and the server records a request before it
    // answers.
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("Transfer-Encoding"), "chunked");
    EXPECT_TRUE(seen[0].body == up.data) << seen[0].body.size();
    EXPECT_EQ(seen[1].body, "expected body");
}

TEST(HttpTestServer, StopReleasesAConnectionThatWaitsForever) {
    HttpTestServer server;
    HttpResponseScript silent;
    silent.behavior = HttpResponseScript::Behavior::NEVER_ANSWER;
    server.set_route("/silent", silent);
    CURLcode result = CURLE_OK;
    std::thread client([&] {
        Easy easy;
        result = easy.get(server.url("/silent"));
    });
    // Without this wait, stop could run before the client has connected, and the client would then
    // see a different error.
    ASSERT_TRUE(server.wait_for_requests(1));
    server.stop();
    // The client thread writes result, so it may be read only after the join.
    client.join();
    EXPECT_EQ(result, CURLE_GOT_NOTHING);
}

TEST(RefusingPort, RefusesConnections) {
    RefusingPort port;
    ASSERT_NE(port.port(), 0);
    Easy easy;
    EXPECT_EQ(easy.get(port.url()), CURLE_COULDNT_CONNECT);
}

} // namespace
} // namespace tarvik::test
