// Inside the network queue, not installed with the package: how an attempt
// is classified once it has ended, and what then becomes of its request.
#pragma once

#include "net/NetHandler.h"
#include "net/NetRequest.h"
#include "net/detail/net_request_internal.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tarvik::net {

// How a finished transfer is classified, and the breadcrumb text that goes
// with it ("" when the class is logged by nothing but the finish line).
struct NetClassification {
    NetResultKind kind;
    std::string log_text;
};
NetClassification classify_transfer(int result, long status, const std::string& error_text,
                                    const std::string& name);
// The message and the breadcrumb text of an attempt that received more than
// `limit` bytes of reply (NetRequest::max_response_bytes).
std::string over_limit_message(std::int64_t limit);

// A finished transfer as its request's response records it: the
// classification and the response's message.
struct AttemptClassification {
    NetClassification classified;
    std::string message;
};
// The transfer's own result (classify_transfer with libcurl's error text)
// unless one of the queue's callbacks ended it: a reply past the request's
// limit, or a redirect the request may not follow.
AttemptClassification classify_attempt(const NetRequestInternal& internal, int result, long status);

// How an attempt ended, before its handler is asked.
enum class AttemptOutcome : std::int32_t {
    TRANSFERRED = 0, // libcurl ran the transfer to its end, whatever the result
    OFFLINE = 1,     // not started: no connection when it was due
    UNSTARTED = 2,   // not started: this process could not start it
};

// Where the request goes once its handler has answered.
enum class AttemptNext : std::int32_t {
    COMPLETE = 0,         // the request completes with `kind`
    QUEUE_NOW = 1,        // back to the end of the queue at once
    QUEUE_AFTER_PASS = 2, // back to the end of the queue once the pass is over
};

struct AttemptEnd {
    AttemptNext next;
    NetResultKind kind; // the response's kind when it completes
};

// The one rule for the end of every attempt. `verdict` is the handler's
// answer to finalize(), none without a handler; `kind` is the response's
// kind as the handler left it.
//  - RETRY queues the request again, with its response reset, unless it
//    could not start in this process (UNSTARTED): that failure lies here,
//    not in the network, and a retry would fail the same way at once. An
//    offline request goes back once the worker's pass is over, so the pass
//    can wait before the next try (nothing else would slow the cycle); a
//    transfer goes back at once.
//  - Otherwise the request completes. Only a transfer takes its kind from
//    the verdict: DONE makes it SUCCESS, FAILED makes it FAILED, any other
//    answer (or none) keeps `kind`. An offline request keeps `kind`
//    (NO_CONNECTION unless the handler changed it); an unstarted one always
//    ends FAILED.
AttemptEnd end_of_attempt(AttemptOutcome outcome, std::optional<NetFinalizeResult> verdict,
                          NetResultKind kind);

} // namespace tarvik::net
