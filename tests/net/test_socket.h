// The few socket calls of the loopback test servers, on POSIX sockets or on
// Winsock (test_socket_posix.cpp / test_socket_win32.cpp).
//
// A socket is held as a std::intptr_t on both platforms: a POSIX descriptor
// fits, and so does a Winsock SOCKET (a handle value); invalid_socket (-1)
// matches INVALID_SOCKET. Calls interrupted by a signal are retried inside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvik::test::sock {

using socket_handle = std::intptr_t;
constexpr socket_handle invalid_socket = -1;

// A TCP socket bound to 127.0.0.1 at an ephemeral port, listening when
// `listen` is true; `port` receives the port. invalid_socket on failure
// (last_error() says why).
socket_handle bind_loopback(bool listen, std::uint16_t& port);
// The next connection of a listening socket, with Nagle's delay off;
// invalid_socket when the listener failed.
socket_handle accept_connection(socket_handle listener);

// Bytes sent or received, 0 at the end of the stream (recv), -1 on error.
// Sending never raises SIGPIPE.
long send_some(socket_handle s, const char* data, std::size_t size);
long recv_some(socket_handle s, char* data, std::size_t size);

void shutdown_both(socket_handle s);
void close_socket(socket_handle s);

// A pair whose reading end becomes readable once signal_wake() was called on
// the writing end: how a blocked wait_readable() learns that the server
// stops.
bool make_wake_pair(socket_handle pair[2]);
void signal_wake(socket_handle writer);
void close_wake_pair(socket_handle pair[2]);

// Waits until `s` is readable (or `timeout_ms` passed; -1 waits for ever;
// `s` may be invalid_socket to only sleep). False when `wake` became
// readable or the wait failed.
bool wait_readable(socket_handle wake, socket_handle s, int timeout_ms);

// True when a TCP connection to `ipv4` ("127.0.0.2") at `port` is accepted
// (it is closed at once).
bool connects(const std::string& ipv4, std::uint16_t port);

// The last socket error of this thread, as text.
std::string last_error();

} // namespace tarvik::test::sock
