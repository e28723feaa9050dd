/*
 * Runs a scripted HTTP/1.1 server on the loopback address for client tests. One thread accepts
 * connections and starts a thread for each, which parses requests, records them, picks a route or
 * the fallback, and plays the chosen response until the connection ends. The tests and these
 * threads share the records, routes and socket list under one mutex, and a condition variable
 * reports new connections and requests. Stopping signals the wake pipe, shuts the open sockets
 * down, joins the acceptor and then the connection threads, and closes the listening socket and
 * pipe last.
 */
#include "http_test_server.h"

#include "test_socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace tarvik::test {

namespace {

using sock::socket_handle;

// Limit of 1 MiB on a head whose closing empty line has not arrived; past it the connection is
// dropped.
constexpr std::size_t max_request_head = 1 << 20;

// The length test comes first because std::equal reads as many characters from b as a has. The
// casts matter: tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return "";
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

const char* reason_phrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 413:
        return "Payload Too Large";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Decodes a complete chunked body starting at `from`; false while more bytes
// are needed. `end` is where the message ends.
bool decode_chunked(const std::string& data, std::size_t from, std::string& body, std::size_t& end,
                    bool& malformed) {
    // Each call starts over from `from`, since the caller retries with a longer buffer; text from
    // the last attempt must go.
    body.clear();
    std::size_t pos = from;
    for (;;) {
        const auto line_end = data.find("\r\n", pos);
        if (line_end == std::string::npos)
            return false;
        const std::string size_text = data.substr(pos, line_end - pos);
        char* stop = nullptr;
        // Parsing stops at the first character that is not a hex digit, so "1a;name=x" gives 26
        // and the extension is ignored.
        const unsigned long long size = std::strtoull(size_text.c_str(), &stop, 16);
        if (stop == size_text.c_str()) {
            malformed = true;
            return false;
        }
        pos = line_end + 2;
        if (size == 0) {
            // Trailer lines, then the empty line.
            for (;;) {
                const auto trailer_end = data.find("\r\n", pos);
                if (trailer_end == std::string::npos)
                    return false;
                const bool empty = trailer_end == pos;
                pos = trailer_end + 2;
                if (empty) {
                    end = pos;
                    return true;
                }
            }
        }
        // Waits for the data and its closing CRLF. In "5\r\nhello\r\n0\r\n\r\n" with from 0, the
        // data starts at 3, the next size line at 10, and the message ends at 15.
        if (data.size() < pos + size + 2)
            return false;
        body.append(data, pos, size);
        pos += size + 2;
    }
}

} // namespace

// Returns the first match. An absent header and an empty one both give "", and has_header tells
// them apart.
std::string HttpRequestRecord::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name))
            return value;
    }
    return "";
}

bool HttpRequestRecord::has_header(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& entry) { return iequals(entry.first, name); });
}

// State shared by the test and server threads. The mutex guards the fields from stopping down;
// listen_fd and wake_pipe are set before the acceptor starts and closed after the threads are
// joined, so those threads read them without it.
struct HttpTestServer::Impl {
    socket_handle listen_fd = sock::invalid_socket;
    socket_handle wake_pipe[2] = {sock::invalid_socket, sock::invalid_socket};
    std::thread acceptor;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    std::vector<HttpRequestRecord> records;
    std::map<std::string, HttpResponseScript> routes;
    Handler fallback;
    std::vector<std::thread> connections;
    std::vector<socket_handle> open_fds; // invalid once closed by its thread
    std::size_t accepted = 0;

    // Waits for `fd` to become readable (or for the time to pass when fd is
    // -1). False when the server stops.
    bool wait(socket_handle fd, int timeout_ms) {
        return sock::wait_readable(wake_pipe[0], fd, timeout_ms);
    }

    bool sleep_for(std::chrono::milliseconds delay) {
        if (delay.count() <= 0)
            return true;
        // Waiting on the wake pipe instead of sleeping lets stop() cut a long delay short.
        return wait(sock::invalid_socket, static_cast<int>(delay.count()));
    }

    static bool send_all(socket_handle fd, std::string_view bytes) {
        while (!bytes.empty()) {
            const long n = sock::send_some(fd, bytes.data(), bytes.size());
            if (n <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Appends what the peer sends next; false on end of stream, error or stop.
    bool read_more(socket_handle fd, std::string& buffer) {
        // Waiting first keeps the thread out of a blocking receive, where it would not notice the
        // wake pipe.
        if (!wait(fd, -1))
            return false;
        char chunk[16384];
        const long n = sock::recv_some(fd, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    HttpResponseScript script_for(const HttpRequestRecord& record) {
        Handler handler;
        {
            std::lock_guard<std::mutex> lock(mutex);
            const auto route = routes.find(record.path);
            if (route != routes.end())
                return route->second;
            // Copied so that it runs without the mutex: a handler may block, or call the server's
            // own methods, which lock the same mutex.
            handler = fallback;
        }
        if (handler)
            return handler(record);
        HttpResponseScript not_found;
        not_found.status = 404;
        return not_found;
    }

    // Sends the response; false when the connection must close afterwards.
    bool respond(socket_handle fd, const HttpResponseScript& script, bool client_closes) {
        using Behavior = HttpResponseScript::Behavior;
        if (script.behavior == Behavior::CLOSE_AT_ONCE)
            return false;
        if (script.behavior == Behavior::NEVER_ANSWER) {
            // Hold the connection until the client gives up or the server stops.
            std::string ignored;
            while (read_more(fd, ignored))
                ignored.clear();
            return false;
        }
        if (!sleep_for(script.delay))
            return false;
        std::string head = "HTTP/1.1 " + std::to_string(script.status) + " " +
                           reason_phrase(script.status) + "\r\n";
        // A Content-Length in the script suppresses the computed one, so a test can announce a
        // length that differs from the body.
        bool has_length = false;
        for (const auto& [name, value] : script.headers) {
            head += name + ": " + value + "\r\n";
            has_length = has_length || iequals(name, "Content-Length");
        }
        if (!has_length)
            head += "Content-Length: " + std::to_string(script.body.size()) + "\r\n";
        if (script.huge_header_bytes > 0)
            head += "X-Huge: " + std::string(script.huge_header_bytes, 'h') + "\r\n";
        const bool close = script.close_after || client_closes;
        if (close)
            head += "Connection: close\r\n";
        head += "\r\n";
        std::string_view body = script.body;
        // Unless the script sets its own length, the head announces the whole body, but only half
        // follows, 4 of 9 bytes for example. The connection closes either way, so the send results
        // do not matter.
        if (script.behavior == Behavior::DROP_MID_BODY) {
            send_all(fd, head);
            send_all(fd, body.substr(0, body.size() / 2));
            return false;
        }
        if (script.chunk_size == 0) // one write: no small segment waits for an ACK
            return send_all(fd, head + script.body) && !close;
        if (!send_all(fd, head))
            return false;
        // These are timed writes of one plain body, not chunked encoding. A body of 10 bytes with
        // chunk_size 4 goes out as 4, 4 and 2, with chunk_delay between the pieces.
        bool first = true;
        while (!body.empty()) {
            if (!first && !sleep_for(script.chunk_delay))
                return false;
            first = false;
            const auto piece = body.substr(0, script.chunk_size);
            if (!send_all(fd, piece))
                return false;
            body.remove_prefix(piece.size());
        }
        return !close;
    }

    // Handles requests one after another on a connection. The buffer outlives each request, as one
    // read can bring the start of the next. slot is this thread's place in open_fds.
    void serve(socket_handle fd, std::size_t slot) {
        std::string buffer;
        for (;;) {
            std::size_t head_end;
            while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
                if (buffer.size() > max_request_head || !read_more(fd, buffer))
                    goto done;
            }
            {
                HttpRequestRecord record;
                const std::string head = buffer.substr(0, head_end);
                std::size_t line_end = head.find("\r\n");
                const std::string request_line = head.substr(0, line_end);
                const auto sp1 = request_line.find(' ');
                // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, which gives target
                // "/a?x=1", path "/a" and version "HTTP/1.1".
                const auto sp2 = request_line.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
                if (sp1 == std::string::npos || sp2 == std::string::npos)
                    goto done;
                record.method = request_line.substr(0, sp1);
                record.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
                record.path = record.target.substr(0, record.target.find('?'));
                record.version = request_line.substr(sp2 + 1);
                // line_end is the line break before the next header line. The last line has no
                // break after it, because head stops short of the final CRLF pair.
                while (line_end != std::string::npos) {
                    const auto next = head.find("\r\n", line_end + 2);
                    const std::string line =
                        head.substr(line_end + 2, next == std::string::npos ? std::string::npos
                                                                            : next - line_end - 2);
                    // Split at the first colon, so a value such as "localhost:80" stays whole.
                    // Lines without a colon are skipped.
                    const auto colon = line.find(':');
                    if (colon != std::string::npos)
                        record.headers.emplace_back(line.substr(0, colon),
                                                    trim(line.substr(colon + 1)));
                    line_end = next;
                }
                const std::size_t body_start = head_end + 4;
                // Must go out before the body is read: a client that sent this header may hold the
                // body back until it arrives.
                if (iequals(record.header("Expect"), "100-continue") &&
                    !send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n"))
                    goto done;
                std::size_t message_end = body_start;
                if (iequals(record.header("Transfer-Encoding"), "chunked")) {
                    bool malformed = false;
                    while (
                        !decode_chunked(buffer, body_start, record.body, message_end, malformed)) {
                        if (malformed || !read_more(fd, buffer))
                            goto done;
                    }
                } else {
                    const std::string length_text = record.header("Content-Length");
                    const std::size_t length =
                        length_text.empty() ? 0 : std::strtoull(length_text.c_str(), nullptr, 10);
                    while (buffer.size() < body_start + length) {
                        if (!read_more(fd, buffer))
                            goto done;
                    }
                    record.body = buffer.substr(body_start, length);
                    message_end = body_start + length;
                }
                // Removes just this message; bytes of a following request stay for the next round.
                buffer.erase(0, message_end);
                const bool client_closes = iequals(record.header("Connection"), "close");
                // Recorded before the script is chosen, so a fallback that
                // blocks still lets the test see the request.
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    records.push_back(record);
                }
                changed.notify_all();
                const HttpResponseScript script = script_for(record);
                if (!respond(fd, script, client_closes))
                    goto done;
            }
        }
    done:
        // Closing and clearing the slot under one lock keeps stop() from shutting down a
        // descriptor number that is closed and may already belong to something else.
        std::lock_guard<std::mutex> lock(mutex);
        sock::close_socket(fd);
        open_fds[slot] = sock::invalid_socket;
    }

    void accept_loop() {
        for (;;) {
            if (!wait(listen_fd, -1))
                return;
            const socket_handle fd = sock::accept_connection(listen_fd);
            if (fd == sock::invalid_socket)
                return;
            std::lock_guard<std::mutex> lock(mutex);
            // Checked under the mutex stop() uses: a connection is either listed before stop()
            // shuts the sockets down, or refused here. Otherwise stop() could join a thread still
            // blocked in a send.
            if (stopping) {
                sock::close_socket(fd);
                return;
            }
            ++accepted;
            changed.notify_all();
            open_fds.push_back(fd);
            const std::size_t slot = open_fds.size() - 1;
            connections.emplace_back([this, fd, slot] { serve(fd, slot); });
        }
    }
};

// A failed setup is reported to the test and leaves the acceptor unstarted, which stop() handles
// through joinable().
HttpTestServer::HttpTestServer() : impl_(std::make_unique<Impl>()) {
    if (!sock::make_wake_pair(impl_->wake_pipe)) {
        ADD_FAILURE() << "wake pipe: " << sock::last_error();
        return;
    }
    std::uint16_t port = 0;
    impl_->listen_fd = sock::bind_loopback(true, port);
    if (impl_->listen_fd == sock::invalid_socket) {
        ADD_FAILURE() << "cannot listen on 127.0.0.1: " << sock::last_error();
        return;
    }
    port_ = port;
    impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

HttpTestServer::~HttpTestServer() {
    stop();
}

// A second call returns at once, so a test may stop the server itself before the destructor does.
// It must not be called from a handler, whose own thread it would join.
void HttpTestServer::stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        if (impl_->stopping)
            return;
        impl_->stopping = true;
        if (impl_->wake_pipe[1] != sock::invalid_socket)
            sock::signal_wake(impl_->wake_pipe[1]);
        // Unblocks a send to a client that no longer reads.
        for (const socket_handle fd : impl_->open_fds) {
            if (fd != sock::invalid_socket)
                sock::shutdown_both(fd);
        }
    }
    impl_->changed.notify_all();
    // The acceptor goes first, so the connection list can no longer grow when it is taken.
    if (impl_->acceptor.joinable())
        impl_->acceptor.join();
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        threads.swap(impl_->connections);
    }
    // Joined without the mutex, because a finishing serve() needs it to close its socket.
    for (auto& thread : threads)
        thread.join();
    sock::close_socket(impl_->listen_fd);
    impl_->listen_fd = sock::invalid_socket;
    sock::close_wake_pair(impl_->wake_pipe);
}

// The path must start with a slash, as it directly follows the port number.
std::string HttpTestServer::url(std::string_view path_and_query) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path_and_query);
}

// Replaces an earlier script for the same path; a response already chosen is not affected, since
// it was copied.
void HttpTestServer::set_route(const std::string& path, HttpResponseScript script) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->routes[path] = std::move(script);
}

void HttpTestServer::set_fallback(Handler handler) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->fallback = std::move(handler);
}

std::vector<HttpRequestRecord> HttpTestServer::requests() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->records;
}

std::size_t HttpTestServer::request_count() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->records.size();
}

bool HttpTestServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    // Stopping also ends the wait, so the count is tested again afterwards, still under the lock:
    // stopped with 1 of 2 requests seen, the result is false.
    return impl_->changed.wait_for(lock, limit, [&] {
        return impl_->records.size() >= count || impl_->stopping;
    }) && impl_->records.size() >= count;
}

bool HttpTestServer::wait_for_connections(std::size_t count,
                                          std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->changed.wait_for(lock, limit, [&] {
        return impl_->accepted >= count || impl_->stopping;
    }) && impl_->accepted >= count;
}

// Counts connections accepted so far, closed ones included.
std::size_t HttpTestServer::connection_count() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->accepted;
}

// Holds a bound loopback port for the object's life and does not accept on it.
RefusingPort::RefusingPort() {
    fd_ = sock::bind_loopback(false, port_);
    if (fd_ == sock::invalid_socket)
        ADD_FAILURE() << "cannot bind on 127.0.0.1: " << sock::last_error();
}

RefusingPort::~RefusingPort() {
    sock::close_socket(fd_);
}

std::string RefusingPort::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

} // namespace tarvik::test
