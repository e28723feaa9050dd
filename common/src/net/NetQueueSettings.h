// What a network queue is set up with (net/NetQueue.h): how many transfers
// run at once, the trust and connect limits every transfer gets, how it
// reaches libcurl and how it learns whether the machine is online.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tarvik::net {

struct curl_binding;

struct NetQueueSettings {
    // Transfers running at once; values below 1 count as 1. The worker
    // refills every free slot as soon as a transfer finishes, so throughput
    // grows with this up to what the server and the link allow (see README,
    // network queue).
    std::int32_t max_running = 4;
    // User-Agent of requests whose own user_agent is "".
    std::string default_user_agent = "TarvikNetQueue/1.0";
    // A PEM bundle of certificate authorities to trust for https, for a
    // service with its own CA. "" trusts the system's store alone.
    std::string ca_file;
    // False: ca_file is trusted in addition to the system's store; true:
    // instead of it. Certificate and host-name checks are always on. The
    // system's store is the bundle libcurl was built with or, for Schannel,
    // the Windows "ROOT" store (read once per queue).
    bool ca_file_only = false;
    // Limit for reaching the peer: name resolution, TCP connect and the TLS
    // handshake together, so a peer that accepts and never answers cannot
    // hold a transfer (and stop()) for minutes. Values below 1 ms count as
    // 1 ms.
    std::chrono::milliseconds connect_timeout{30000};
    // How the queue reaches libcurl. Null: the linked libcurl
    // (curl_binding::linked()). A binding that is not loaded makes every
    // request fail at once.
    std::shared_ptr<const curl_binding> curl;
    // Asked once per worker pass, on the worker thread, without any lock;
    // must answer quickly. Empty: always connected. False fails the request
    // due to start with NO_CONNECTION (its handler may ask for a retry).
    std::function<bool()> has_connection;
};

} // namespace tarvik::net
