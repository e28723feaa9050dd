// A small HTTP/1.1 server on 127.0.0.1 for tests.
//
// It listens on an ephemeral port, serves every connection on a thread of its
// own (keep-alive included), records each request it has read in full, and
// answers with a scripted response chosen by path. Scripts can delay the
// answer, send the body in slow chunks, never answer, drop the connection in
// the middle of the body, or add a huge header. Requests are read whole
// before they are recorded and answered: Content-Length and chunked bodies,
// with "100 Continue" sent when the client expects it.
//
//   tarvik::test::HttpTestServer server;
//   server.set_route("/store", {200, {{"Content-Type", "application/json"}}, "{}"});
//   ... send to server.url("/store") ...
//   server.wait_for_requests(1);
//   auto seen = server.requests();  // method, target, headers, body
//
// Paths without a route get the fallback (set_fallback), by default 404 with
// an empty body. stop() (or destruction) closes every connection, including
// those held open by NEVER_ANSWER, and joins all threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvik::test {

struct HttpRequestRecord {
    std::string method;
    std::string target;                                       // as sent, query included
    std::string path;                                         // target up to "?"
    std::string version;                                      // "HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers; // in order, values trimmed
    std::string body;                                         // decoded when chunked

    // Value of the first header with this name, compared case-insensitively;
    // "" when there is none.
    std::string header(std::string_view name) const;
    bool has_header(std::string_view name) const;
};

struct HttpResponseScript {
    enum class Behavior {
        NORMAL,
        NEVER_ANSWER,  // read the request, then hold the connection without a byte
        DROP_MID_BODY, // announce the full length, send half the body, close
        CLOSE_AT_ONCE, // close the connection without any response
    };

    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    Behavior behavior = Behavior::NORMAL;
    std::chrono::milliseconds delay{0};       // before the status line
    std::size_t chunk_size = 0;               // 0: body in one write
    std::chrono::milliseconds chunk_delay{0}; // between body chunks
    std::size_t huge_header_bytes = 0;        // adds "X-Huge: " + that many 'h'
    bool close_after = false;                 // "Connection: close" and close
};

class HttpTestServer {
public:
    using Handler = std::function<HttpResponseScript(const HttpRequestRecord&)>;

    // Listens on 127.0.0.1 at an ephemeral port. If that fails the test fails
    // (ADD_FAILURE) and port() is 0.
    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT" + path_and_query.
    std::string url(std::string_view path_and_query = "/") const;

    // Response for requests whose path equals `path` (query ignored).
    void set_route(const std::string& path, HttpResponseScript script);
    // Response for every other path.
    void set_fallback(Handler handler);

    // Requests read in full so far, in the order they arrived.
    std::vector<HttpRequestRecord> requests() const;
    std::size_t request_count() const;
    // Waits until at least `count` requests have arrived; false if they did
    // not within `limit` (a safety net, not a timing check).
    bool wait_for_requests(std::size_t count,
                           std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    // Connections accepted so far. The acceptor runs on its own thread, so a
    // client may be done with a connection before it is counted.
    std::size_t connection_count() const;
    bool wait_for_connections(std::size_t count,
                              std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

// A port on 127.0.0.1 that refuses connections for as long as the object
// lives: the socket is bound but never listens.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    std::uint16_t port() const { return port_; }
    std::string url(std::string_view path = "/") const;

private:
    std::intptr_t fd_ = -1; // a socket of test_socket.h
    std::uint16_t port_ = 0;
};

} // namespace tarvik::test
