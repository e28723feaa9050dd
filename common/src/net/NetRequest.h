// One HTTP or HTTPS request for the network queue, and its response.
//
// A client creates a request with NetRequest::create(url), fills in the
// public fields, attaches a handler and hands the shared pointer to
// NetQueue::enqueue (net/NetQueue.h). From then on the queue owns the
// transfer: the creator must change nothing but abort_requested, and reads
// `response` only after the completion future is ready. The future becomes
// ready exactly once per request, with the value 1, when the queue is done
// with it — whether the transfer succeeded, failed, or could not even start.
//
//   auto request = tarvik::net::NetRequest::create("https://example.invalid/api");
//   request->method = tarvik::net::NetMethod::POST;
//   request->body = payload;
//   request->set_content_type("application/json");
//   auto done = request->completion_future();
//   queue.enqueue(request);
//   done.wait();  // request->response is now final
#pragma once

#include "net/NetHandler.h"

#include <atomic>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::net {

enum class NetMethod : std::int32_t {
    GET = 0,
    POST = 1, // uploads body
    PUT = 2,  // uploads body
    DELETE = 3,
    // any other value behaves like GET
};

enum class NetResultKind : std::int32_t {
    NONE = 0,          // not finished (also after a reset for a retry)
    SUCCESS = 1,       // libcurl OK and status below 400, or the handler said DONE
    FAILED = 2,        // any other failure, status 400 or above, refused body chunk
    TIMED_OUT = 3,     // the transfer's time limit ran out
    NO_CONNECTION = 4, // no connection when the request was due to start
    DNS_FAILURE = 5,   // the host name did not resolve
    ABORTED = 6,       // aborted through abort_requested
};

struct NetResponse {
    NetResultKind kind = NetResultKind::NONE;
    // HTTP status of the last attempt; 0 when no response arrived or for a
    // no-connection result; -100 before any attempt finished.
    std::int32_t status = -100;
    // libcurl's error text for a failed attempt, "" after a successful one.
    std::string message;
    // One entry per received header line containing ": ". The value is the
    // text after the colon as received: it keeps its leading blank and the
    // line's CR LF. A later line with the same name replaces the value.
    std::map<std::string, std::string> headers;

    // Back to the state before any attempt: {NONE, -100, "", empty}.
    void reset();
    // The value of a received header, its name compared without regard to
    // ASCII case, as HTTP compares header names; null when none arrived.
    // When the name arrived in more than one spelling, the first in map order.
    const std::string* find_header(std::string_view name) const;
};

// Host of a URL: the scheme must be "http://" or "https://" (lower case);
// the authority runs to the first "/", "?" or "#"; user information ends at
// its last "@"; the host is what follows, up to a ":" and a port. "" when
// there is no such scheme, no host, or a CR or LF anywhere in the URL. As a
// regular expression (ECMAScript, whole URL, the host being group 1):
// "https?://(?:[^/?#\r\n]*@)?([^/?#@:\r\n]+)(?::[^/?#@\r\n]*)?(?:[/?#].*)?".
// So "https://alice:pw@host.example:8443/x" yields "host.example": a user
// name never stands for the host in a log line.
std::string extract_host(const std::string& url);

// The URL without its user-information part ("scheme://user:pw@host/x"
// becomes "scheme://host/x"), so credentials never reach a log line. The
// part is found as libcurl finds it, also after a single slash or with no
// scheme at all ("user:pw@host/x" becomes "host/x").
std::string strip_user_info(const std::string& url);

// The URL as log lines and breadcrumbs show it: without user information
// (strip_user_info) and without query string or fragment, which carry
// sessions and tokens; scheme, host, port and path stay.
// "https://u:pw@host.example/a/b?session=1#top" becomes
// "https://host.example/a/b".
std::string log_safe_url(const std::string& url);

class NetRequest {
public:
    static std::shared_ptr<NetRequest> create(std::string url);

    NetRequest(const NetRequest&) = delete;
    NetRequest& operator=(const NetRequest&) = delete;

    const std::string url;  // never changes
    const std::string host; // extract_host(url)

    std::string user_agent; // "" = the queue's default user agent
    std::string body;       // sent for POST and PUT
    // Sent only when both name and value are non-empty.
    std::map<std::string, std::string> headers;
    NetMethod method = NetMethod::GET;
    // Set to 1 from any thread to abort the running transfer at libcurl's
    // next progress report.
    std::atomic<std::int32_t> abort_requested{0};
    std::map<std::string, std::string> cookies; // name -> value, for `host`
    // Base64 SHA-256 hashes of acceptable server public keys, no prefix;
    // empty = no pinning.
    std::vector<std::string> pinned_keys;
    std::int32_t timeout_ms = 0;  // whole transfer; 0 = no limit
    std::int64_t resume_from = 0; // used only when greater than 0
    bool log_host_only = false;   // log lines name the request by host only
    // True: the request offers every encoding libcurl can decode
    // (Accept-Encoding) and on_data gets the decoded body. False: no
    // Accept-Encoding is sent and nothing is decoded, so on_data gets the
    // bytes as sent (what a range continues, what a hash of a file is
    // taken over), and a small compressed reply cannot unfold into an
    // unbounded body.
    bool decompress = false;
    // libcurl's receive buffer for this transfer, in bytes, and so the most
    // one on_data call gets; 0 keeps libcurl's 16 KiB (libcurl holds other
    // values within its own limits). A large download from a near server
    // goes faster with a larger one, in fewer reads and callbacks (curl's
    // own tool takes 100 KiB), at that much more memory while it runs.
    std::int32_t receive_buffer_bytes = 0;
    // The most reply this request takes in, per attempt: at most this many
    // body bytes (as on_data would get them, so decoded ones when
    // `decompress` is set) and, apart from them, as many bytes of header
    // lines; 0 = no limit. Checked as the bytes arrive, before on_data sees
    // them: the attempt then fails (FAILED, a log line naming the limit), so
    // a reply that never ends cannot take the process's memory.
    std::int64_t max_response_bytes = 0;

    NetResponse response; // written by the queue's worker only

    void set_content_type(const std::string& value);
    void set_handler(std::shared_ptr<NetHandler> handler);
    std::shared_ptr<NetHandler> get_handler() const;

    // How log lines name this request: `host` when log_host_only is set, else
    // log_safe_url(url): no user information, query string or fragment.
    std::string display_name() const;

    // Ready (value 1) once the queue is done with the request. May be taken
    // any number of times, before or after enqueueing, from any thread.
    std::shared_future<std::int32_t> completion_future() const { return completed_; }

private:
    explicit NetRequest(std::string url_text);
    friend class NetQueuePrivate;

    // Fulfils the completion once; later calls do nothing.
    void complete();

    std::shared_ptr<NetHandler> handler_;
    std::promise<std::int32_t> completion_;
    std::shared_future<std::int32_t> completed_;
    // A flag rather than std::call_once, whose glibc form makes a futex call
    // on every first call.
    std::atomic<bool> completed_once_{false};
};

} // namespace tarvik::net
