/*
 * Implements the loopback servers' socket calls on POSIX descriptors, which fd_of() recovers from
 * the wider handle type. A server binds, accepts and moves bytes, while wait_readable() watches
 * its socket together with the reading end of a pipe; one byte from signal_wake() ends that wait.
 * Failures leave their reason in errno, so last_error() has to be called before anything else
 * changes it.
 */
#include "test_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvik::test::sock {

namespace {

int fd_of(socket_handle s) {
    return static_cast<int>(s);
}

} // namespace

socket_handle bind_loopback(bool listen, std::uint16_t& port) {
    port = 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return invalid_socket;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (listen && ::listen(fd, 128) != 0) ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // close() may change errno, and last_error() is to report the call that failed.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return invalid_socket;
    }
    port = ntohs(address.sin_port);
    return fd;
}

socket_handle accept_connection(socket_handle listener) {
    for (;;) {
        const int fd = ::accept4(fd_of(listener), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // ECONNABORTED concerns one client that left before it was accepted; the listener
            // still works.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return invalid_socket;
        }
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return fd;
    }
}

long send_some(socket_handle s, const char* data, std::size_t size) {
    for (;;) {
        // May send fewer bytes than asked, so the caller goes on from the returned count. With
        // MSG_NOSIGNAL a closed peer gives EPIPE.
        const ssize_t n = ::send(fd_of(s), data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        return static_cast<long>(n);
    }
}

long recv_some(socket_handle s, char* data, std::size_t size) {
    for (;;) {
        const ssize_t n = ::recv(fd_of(s), data, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        return static_cast<long>(n);
    }
}

void shutdown_both(socket_handle s) {
    ::shutdown(fd_of(s), SHUT_RDWR);
}

void close_socket(socket_handle s) {
    if (s != invalid_socket)
        ::close(fd_of(s));
}

bool make_wake_pair(socket_handle pair[2]) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    pair[0] = fds[0];
    pair[1] = fds[1];
    return true;
}

void signal_wake(socket_handle writer) {
    const char byte = 1;
    // No function here reads the byte back, so the pipe stays readable and later waits on it
    // return false too.
    [[maybe_unused]] const auto written = ::write(fd_of(writer), &byte, 1);
}

void close_wake_pair(socket_handle pair[2]) {
    for (int i = 0; i < 2; ++i) {
        close_socket(pair[i]);
        // With the entry reset, a second call closes nothing.
        pair[i] = invalid_socket;
    }
}

bool wait_readable(socket_handle wake, socket_handle s, int timeout_ms) {
    pollfd fds[2] = {{fd_of(wake), POLLIN, 0}, {fd_of(s), POLLIN, 0}};
    // Without a socket only the wake end is polled, which makes the call a sleep that can be cut
    // short.
    const nfds_t count = s != invalid_socket ? 2 : 1;
    for (;;) {
        const int r = ::poll(fds, count, timeout_ms);
        if (r < 0 && errno == EINTR)
            continue;
        // A timeout (r is 0) gives true as well, so true alone does not prove that s has data.
        return r >= 0 && !(fds[0].revents & POLLIN);
    }
}

bool connects(const std::string& ipv4, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, ipv4.c_str(), &address.sin_addr);
    int r;
    do {
        r = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } while (r != 0 && errno == EINTR);
    ::close(fd);
    return r == 0;
}

std::string last_error() {
    return std::strerror(errno);
}

} // namespace tarvik::test::sock
