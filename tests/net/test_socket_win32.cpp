/*
 * Implements the loopback servers' socket calls on Winsock. Both ways to a first socket,
 * bind_loopback() and connects(), go through started(); the remaining calls work on sockets that
 * exist already and rely on that. socket_of() and handle_of() convert between SOCKET and the
 * shared handle type at the edges. Errors stay in Winsock's per-thread value, not in errno, and
 * last_error() reads them from there, so it belongs directly after the failed call and on the same
 * thread.
 */
#include "test_socket.h"

#include "filesystem/windows/windows_support.h"

// After windows_support.h: its WIN32_LEAN_AND_MEAN keeps the old winsock.h out.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <system_error>

namespace tarvik::test::sock {

namespace {

// The cast turns -1 into the value with all bits set, which is INVALID_SOCKET, so an invalid
// handle stays invalid on the way through.
SOCKET socket_of(socket_handle s) {
    return static_cast<SOCKET>(s);
}

socket_handle handle_of(SOCKET s) {
    return s == INVALID_SOCKET ? invalid_socket : static_cast<socket_handle>(s);
}

// Winsock is started once per process and stays up: the servers live in
// static or test-scoped objects up to the end of the program.
bool started() {
    // The initialiser of a local static runs once even when several threads arrive together, and
    // its result, good or bad, is kept for later calls.
    static const bool ok = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ok;
}

SOCKET new_socket() {
    // Not inherited: a child process of a test must not hold a server's
    // connection open.
    return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

} // namespace

socket_handle bind_loopback(bool listen, std::uint16_t& port) {
    port = 0;
    if (!started())
        return invalid_socket;
    const SOCKET s = new_socket();
    if (s == INVALID_SOCKET)
        return invalid_socket;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (listen && ::listen(s, 128) != 0) ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // closesocket() may replace the thread's error, so the one from the failed call is put
        // back for last_error().
        const int saved = ::WSAGetLastError();
        ::closesocket(s);
        ::WSASetLastError(saved);
        return invalid_socket;
    }
    port = ntohs(address.sin_port);
    return handle_of(s);
}

socket_handle accept_connection(socket_handle listener) {
    for (;;) {
        const SOCKET s = ::accept(socket_of(listener), nullptr, nullptr);
        if (s == INVALID_SOCKET) {
            if (::WSAGetLastError() == WSAECONNRESET) // the client left before the accept
                continue;
            return invalid_socket;
        }
        const BOOL on = TRUE;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
        return handle_of(s);
    }
}

long send_some(socket_handle s, const char* data, std::size_t size) {
    // Winsock takes the length as an int, so one call handles at most 1 GiB. A size of 3 GiB
    // (3221225472) would not fit an int; it becomes a chunk of 1073741824, and the caller
    // continues from the returned count.
    const int chunk = size > 1u << 30 ? 1 << 30 : static_cast<int>(size);
    const int n = ::send(socket_of(s), data, chunk, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

long recv_some(socket_handle s, char* data, std::size_t size) {
    // The same limit as in send_some(); a shorter read is normal for a stream.
    const int chunk = size > 1u << 30 ? 1 << 30 : static_cast<int>(size);
    const int n = ::recv(socket_of(s), data, chunk, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

void shutdown_both(socket_handle s) {
    ::shutdown(socket_of(s), SD_BOTH);
}

void close_socket(socket_handle s) {
    if (s != invalid_socket)
        ::closesocket(socket_of(s));
}

bool make_wake_pair(socket_handle pair[2]) {
    // Winsock waits only on sockets, so the pair is a connected loopback
    // connection instead of a pipe.
    pair[0] = pair[1] = invalid_socket;
    std::uint16_t port = 0;
    const socket_handle listener = bind_loopback(true, port);
    if (listener == invalid_socket)
        return false;
    // The connection completes in the listener's backlog before accept_connection() is called, so
    // one thread can make both ends without blocking itself.
    const SOCKET writer = new_socket();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (writer == INVALID_SOCKET ||
        ::connect(writer, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (writer != INVALID_SOCKET)
            ::closesocket(writer);
        close_socket(listener);
        return false;
    }
    pair[0] = accept_connection(listener);
    // The accepted connection lives on without its listener, which is needed for this one client
    // only.
    close_socket(listener);
    if (pair[0] == invalid_socket) {
        ::closesocket(writer);
        return false;
    }
    pair[1] = handle_of(writer);
    return true;
}

void signal_wake(socket_handle writer) {
    const char byte = 1;
    ::send(socket_of(writer), &byte, 1, 0);
}

void close_wake_pair(socket_handle pair[2]) {
    for (int i = 0; i < 2; ++i) {
        close_socket(pair[i]);
        pair[i] = invalid_socket;
    }
}

bool wait_readable(socket_handle wake, socket_handle s, int timeout_ms) {
    WSAPOLLFD fds[2] = {{socket_of(wake), POLLRDNORM, 0}, {socket_of(s), POLLRDNORM, 0}};
    const ULONG count = s != invalid_socket ? 2 : 1;
    const int r = ::WSAPoll(fds, count, timeout_ms);
    // A hang-up or error on the wake end counts as a wake, so a closed writer ends the wait too. A
    // timeout (r is 0) gives true, just as data on s does.
    return r != SOCKET_ERROR && !(fds[0].revents & (POLLRDNORM | POLLHUP | POLLERR));
}

bool connects(const std::string& ipv4, std::uint16_t port) {
    if (!started())
        return false;
    const SOCKET s = new_socket();
    if (s == INVALID_SOCKET)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // inet_pton() returns 0 for text that is not an IPv4 address, and only 1 means that sin_addr
    // was filled in.
    if (::inet_pton(AF_INET, ipv4.c_str(), &address.sin_addr) != 1) {
        ::closesocket(s);
        return false;
    }
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::closesocket(s);
    return ok;
}

std::string last_error() {
    // system_category() looks the number up among the Windows error codes; Winsock's codes are not
    // errno values.
    return std::system_category().message(::WSAGetLastError());
}

} // namespace tarvik::test::sock
