// Inside the network queue, not installed with the package: the
// implementation behind net/NetQueue.h, which holds the lock, the pending
// queue, the worker and the queue's settings. Tests and queues with their
// own connectivity check use it.
#pragma once

#include "net/NetQueueSettings.h"
#include "net/NetRequest.h"
#include "net/curl_binding.h"
#include "net/detail/net_classification.h"
#include "net/detail/net_request_internal.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarvik::net {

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
        // Offline attempts their handlers asked to retry, queued again once
        // the pass is over (AttemptNext::QUEUE_AFTER_PASS).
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
    // The three ways an attempt ends. Each fills the response and logs what
    // happened, then hands the attempt to finish_attempt.
    void handle_message(WorkerState& state, CURLMsg* message);
    void fail_no_connection(WorkerState& state, std::unique_ptr<NetRequestInternal> internal);
    void fail_unstarted(WorkerState& state, std::unique_ptr<NetRequestInternal> internal,
                        const std::string& reason);
    // The one completion path: asks the request's handler for its verdict
    // on the response, then queues the request again or completes it, as
    // end_of_attempt (net_classification.h) rules for `outcome`.
    void finish_attempt(WorkerState& state, std::unique_ptr<NetRequestInternal> internal,
                        AttemptOutcome outcome);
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
