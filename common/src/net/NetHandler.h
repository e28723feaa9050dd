// The verdict side of a network request.
//
// A NetHandler receives a request's response status, its body, its
// progress, and, once per finished attempt, the question of what to do with
// the result. Every call happens on the queue's worker thread, never with a
// queue lock held, so a handler may log or enqueue further requests. A
// handler is shared: the queue keeps a reference for the duration of each
// call.
#pragma once

#include <cstdint>

namespace tarvik::net {

class NetRequest;

// What finalize() tells the queue. Values other than these three complete
// the request with the kind the transfer was classified as.
enum class NetFinalizeResult : std::int32_t {
    DONE = 0,   // complete; a finished transfer counts as SUCCESS
    FAILED = 1, // complete; a finished transfer counts as FAILED
    RETRY = 2,  // reset the response and queue the request again, at the end
};

class NetHandler {
public:
    virtual ~NetHandler() = default;

    // Called once per finished attempt (and for a no-connection result), after
    // request->response has been filled.
    virtual NetFinalizeResult finalize(NetRequest* request) = 0;

    // One chunk of the response body, in order. 0 accepts it; any other value
    // fails the attempt (libcurl's write error, classified FAILED).
    virtual std::int32_t on_data(NetRequest* request, const char* data, std::uint32_t length) {
        (void)request;
        (void)data;
        (void)length;
        return 0;
    }

    // The status of the response whose body comes next, once its header
    // block has ended (its headers are in request->response.headers). Not
    // called for an interim 1xx response, nor for a redirect the queue
    // follows (a 3xx with a Location). 0 lets the body come; any other value
    // fails the attempt (FAILED, libcurl's write error) before a byte of the
    // body reaches on_data, so a handler can refuse a status without having
    // taken in anything of its body.
    virtual std::int32_t on_response(NetRequest* request, std::int32_t status) {
        (void)request;
        (void)status;
        return 0;
    }

    // transferred = bytes downloaded + uploaded so far; total = expected
    // download + upload (0 while unknown). Not called for a report that finds
    // abort_requested set.
    virtual void on_progress(NetRequest* request, std::int64_t transferred, std::int64_t total) {
        (void)request;
        (void)transferred;
        (void)total;
    }
};

} // namespace tarvik::net
