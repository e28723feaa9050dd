// Inside the network queue: per-request transfer state, the transfer set-up,
// the libcurl callbacks and the worker. Not part of the queue's public
// interface (net/NetQueue.h); tests and queues with their own connectivity
// check use it.
#pragma once

#include "net/NetQueue.h"
#include "net/NetRequest.h"
#include "net/curl_binding.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tarvik::net {

// The queue's state for one request, from enqueue to completion. Owns the
// easy handle and header list of the current attempt.
struct NetRequestInternal {
    NetRequestInternal(std::shared_ptr<NetRequest> request_ref,
                       std::shared_ptr<const curl_binding> binding);
    ~NetRequestInternal(); // reset_transfer(), then the request is released
    NetRequestInternal(const NetRequestInternal&) = delete;
    NetRequestInternal& operator=(const NetRequestInternal&) = delete;

    // Upload offset 0; the easy handle and header list of an earlier attempt
    // are released.
    void reset_transfer();

    std::shared_ptr<NetRequest> request;
    // How the attempt's log lines name the request, taken once when it starts.
    std::string name;
    // Offset in body of the next byte to send. Wider than the 32 bits of the
    // classic form so that no body length can wrap it.
    std::size_t upload_offset = 0;
    char error_buffer[CURL_ERROR_SIZE] = {};
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    std::shared_ptr<const curl_binding> curl;

    // Redirects. libcurl would send a request's custom headers, cookies and
    // body to whatever host a redirect names, so a request carrying any of
    // them follows redirects only within the scheme's host and port it
    // started on (origin_host, origin_port); set up by create_easy.
    bool stay_on_origin = false;
    std::string origin_host;
    std::string origin_port;
    int hop_status = 0;           // status of the response whose headers arrive
    std::string refused_redirect; // target not followed, without user information
    // The response whose headers arrive is a redirect libcurl follows (a
    // 3xx with a Location that is not empty), or its handler has been told
    // of it already (on_response): either way the end of its header block
    // (or of a chunked body's trailers) asks the handler nothing more.
    bool hop_redirects = false;
    bool hop_answered = false;

    // Reply bytes of the attempt so far, against the request's
    // max_response_bytes: body bytes as on_data would get them, header line
    // bytes apart. over_limit: one of them went past it, which ended the
    // attempt.
    std::int64_t body_bytes = 0;
    std::int64_t header_bytes = 0;
    bool over_limit = false;
};

// Where a Location value leads from `base`, as libcurl resolves it: the
// whole URL without user information, its host and its port (the scheme's
// default when none is given). parsed is false when libcurl cannot read it.
struct RedirectTarget {
    bool parsed = false;
    std::string url;
    std::string scheme;
    std::string host;
    std::string port;
};
RedirectTarget resolve_url(const curl_binding& curl, const std::string& base,
                           const std::string& location);

// Strings built for one attempt.
std::vector<std::string> request_header_lines(const NetRequest& request); // "name:value"
std::vector<std::string> cookie_lines(const NetRequest& request);    // Netscape cookie-file form
std::string pin_string(const std::vector<std::string>& pinned_keys); // "sha256//k1;sha256//k2"

// libcurl callbacks; user pointer = the transfer's NetRequestInternal.
std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* internal);
std::size_t read_callback(char* buffer, std::size_t size, std::size_t count, void* internal);
int seek_callback(void* internal, curl_off_t offset, int origin);
std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* internal);
int progress_callback(void* internal, curl_off_t download_total, curl_off_t download_now,
                      curl_off_t upload_total, curl_off_t upload_now);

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

class NetQueuePrivate {
public:
    explicit NetQueuePrivate(NetQueueSettings settings);
    // Stops the queue. A subclass that overrides has_connection() must call
    // stop() in its own destructor (NetQueue does so before destroying it).
    virtual ~NetQueuePrivate();
    NetQueuePrivate(const NetQueuePrivate&) = delete;
    NetQueuePrivate& operator=(const NetQueuePrivate&) = delete;

    // The settings' check, or true without one. Called once per worker pass,
    // on the worker thread, without the lock.
    virtual bool has_connection();

    void enqueue(std::shared_ptr<NetRequest> request);
    void push(std::unique_ptr<NetRequestInternal> internal);
    void stop();

    // Transfer set-up; worker thread only. `reuse` is an idle handle (see
    // WorkerState::idle) to set up instead of a new one. create_easy returns
    // null when no handle can be made.
    CURL* create_easy(NetRequestInternal& internal, CURL* reuse = nullptr);

protected:
    std::mutex queue_mutex;
    std::thread worker;
    std::int32_t stop_requested = 0;
    std::deque<std::unique_ptr<NetRequestInternal>> pending;
    std::condition_variable wake;
    std::int32_t max_running;
    std::string default_user_agent;

private:
    // Worker-thread state, for the life of one thread_fn.
    struct WorkerState {
        CURLM* multi = nullptr;
        int running = 0;
        std::vector<std::unique_ptr<NetRequestInternal>> deferred;
        // Attempts handed to libcurl, by the pointer their callbacks receive.
        std::unordered_map<NetRequestInternal*, std::unique_ptr<NetRequestInternal>> active;
        // Attempts that could not start, with the reason, finished after the
        // pass's lock is released.
        std::vector<std::pair<std::unique_ptr<NetRequestInternal>, std::string>> unstarted;
        // Handles of finished attempts, reset and emptied of cookies, for
        // the next attempts to take: making and freeing a handle for every
        // request cost a few per cent of a small request's time. Every start
        // takes one, so there are never more than max_running.
        std::vector<CURL*> idle;
    };

    void thread_fn();
    void start_action(WorkerState& state, std::unique_ptr<NetRequestInternal> internal);
    void fail_no_connection(WorkerState& state, std::unique_ptr<NetRequestInternal> internal);
    void finish_unstarted(std::unique_ptr<NetRequestInternal> internal, const std::string& reason);
    void handle_message(WorkerState& state, CURLMsg* message);
    // Takes the attempt's handle out of the multi handle and sets it aside
    // in `idle`, or frees it when it cannot be reset.
    void set_aside_easy(WorkerState& state, NetRequestInternal& internal);
    // With queue_mutex held.
    void start_worker_locked();

    // The trust and connect options every transfer gets.
    void apply_tls_settings(CURL* easy);

    std::shared_ptr<const curl_binding> curl_;
    std::function<bool()> connection_check_;
    std::string ca_file_;
    bool ca_file_only_ = false;
    long connect_timeout_ms_ = 30000;
    // ca_file followed by the system's CAs, read once by the worker when
    // the CA file is trusted in addition to the system's store.
    std::string ca_bundle_;
    bool ca_bundle_read_ = false;
    // The worker's multi handle while it can be woken (guarded by
    // queue_mutex; cleared before the handle is cleaned up).
    CURLM* wakeable_multi_ = nullptr;
    // The worker is about to wait with a free slot and no wake asked for yet.
    bool wake_on_push_ = false;
    bool worker_active_ = false;     // a worker runs and has not decided to end
    std::uint64_t worker_exits_ = 0; // how many workers decided to end
    std::condition_variable worker_ended_;
    std::vector<std::thread> retired_workers_; // ended, not yet joined
};

} // namespace tarvik::net
