// Runs HTTP requests in the background.
//
// Any thread hands a NetRequest (net/NetRequest.h) to enqueue(). One worker
// thread, started by the first request, drives every transfer through one
// libcurl multi handle, at most `max_running` at a time, classifies each
// finished transfer, asks the request's handler for a verdict, queues the
// request again when the handler answers RETRY, and otherwise completes it.
// Every enqueued request completes exactly once, including one whose
// transfer cannot start (libcurl missing, no handle): it ends as FAILED with
// a message saying why.
//
// Ownership and stopping: the queue owns its requests' transfer state from
// enqueue() to completion. stop() waits until every queued and running
// request has completed, then joins the worker; destroying the queue stops
// it. A request enqueued after stop() starts a new worker. stop() must not be
// called from a handler (it would wait for itself); from the worker thread it
// only asks the worker to stop.
//
// Redirects: at most ten hops; a request begun on https never follows one
// to http; a request carrying custom headers, cookies or a body never
// follows one to another host or port (it ends FAILED naming the target,
// without user information). TLS peers are always checked (certificate and
// host name).
//
// Not copyable, not movable: the worker refers to the queue's state.
#pragma once

#include "net/NetRequest.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tarvik::net {

struct curl_binding;
class NetQueuePrivate;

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

class NetQueue {
public:
    NetQueue();
    explicit NetQueue(NetQueueSettings settings);
    // For an implementation with its own has_connection().
    explicit NetQueue(std::unique_ptr<NetQueuePrivate> impl);
    ~NetQueue();

    NetQueue(const NetQueue&) = delete;
    NetQueue& operator=(const NetQueue&) = delete;

    // Queues the request behind every request queued before it. A null
    // pointer is ignored.
    void enqueue(std::shared_ptr<NetRequest> request);

    // Waits for every queued and running request, then ends the worker.
    void stop();

private:
    std::unique_ptr<NetQueuePrivate> d_;
};

} // namespace tarvik::net
