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

#include "net/NetQueueSettings.h"
#include "net/NetRequest.h"

#include <memory>

namespace tarvik::net {

class NetQueuePrivate;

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
