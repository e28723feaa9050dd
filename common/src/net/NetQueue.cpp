#include "net/NetQueue.h"

#include "logging/Log.h"
#include "net/detail/NetQueuePrivate.h"
#include "net/detail/net_classification.h"
#include "net/detail/net_reports.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

namespace tarvik::net {

namespace {

// Result of a transfer that never reached libcurl: no HTTP status.
void set_unstarted_response(NetResponse& response, NetResultKind kind, const std::string& text) {
    response.kind = kind;
    response.status = 0;
    response.message = text;
}

long clamp_timeout(std::chrono::milliseconds limit) {
    // 0 would mean libcurl's own 300 s default.
    if (limit.count() < 1)
        return 1;
    return static_cast<long>(
        std::min<std::chrono::milliseconds::rep>(limit.count(), std::numeric_limits<long>::max()));
}

} // namespace

// ---------------------------------------------------------------------------
// Faults found by the callbacks and the transfer set-up

void report_seek_origin_invalid(int origin) {
    LOG_BREADCRUMB(ERROR, NETWORK)
        << "NetQueue: CURL seek callback got invalid origin value: " << origin;
    LOG_EVENT(ERROR) << "NetQueue: CURL seek callback got invalid origin value.";
}

void report_seek_out_of_bounds(curl_off_t target, curl_off_t length) {
    LOG_BREADCRUMB(ERROR, NETWORK)
        << "NetQueue: CURL seek callback out of bounds: " << target << " size: " << length;
    LOG_EVENT(ERROR) << "NetQueue: CURL seek callback out of bounds.";
}

void report_pins_refused() {
    LOG_EVENT_LINE(ERROR) << "NetQueue: failed to pin certificates... we are slightly less safe.";
}

// ---------------------------------------------------------------------------
// The queue

NetQueuePrivate::NetQueuePrivate(NetQueueSettings settings)
    // With a limit below 1 nothing would ever start.
    : max_running(settings.max_running < 1 ? 1 : settings.max_running),
      default_user_agent(std::move(settings.default_user_agent)),
      curl_(settings.curl ? std::move(settings.curl) : curl_binding::linked()),
      connection_check_(std::move(settings.has_connection)), ca_file_(std::move(settings.ca_file)),
      ca_file_only_(settings.ca_file_only),
      connect_timeout_ms_(clamp_timeout(settings.connect_timeout)) {}

NetQueuePrivate::~NetQueuePrivate() {
    stop();
    // Left only when no worker thread could be started: these requests must
    // still complete.
    std::deque<std::unique_ptr<NetRequestInternal>> left;
    {
        std::lock_guard<std::mutex> lock(queue_mutex);
        left.swap(pending);
    }
    // No worker ran them: nothing of theirs is set aside or put back.
    WorkerState no_worker;
    for (auto& internal : left)
        fail_unstarted(no_worker, std::move(internal),
                       "The network queue stopped before the request could start");
}

bool NetQueuePrivate::has_connection() {
    return !connection_check_ || connection_check_();
}

void NetQueuePrivate::enqueue(std::shared_ptr<NetRequest> request) {
    if (!request)
        return;
    push(std::make_unique<NetRequestInternal>(std::move(request), curl_));
}

void NetQueuePrivate::push(std::unique_ptr<NetRequestInternal> internal) {
    std::lock_guard<std::mutex> lock(queue_mutex);
    pending.push_back(std::move(internal));
    start_worker_locked();
    wake.notify_one();
    // A worker waiting on its transfers' sockets with a slot free starts
    // this one at once; one wake per wait is enough.
    if (wakeable_multi_ && wake_on_push_) {
        wake_on_push_ = false;
        curl_->multi_wakeup(wakeable_multi_);
    }
}

void NetQueuePrivate::start_worker_locked() {
    if (worker_active_)
        return;
    try {
        std::thread started(&NetQueuePrivate::thread_fn, this);
        // A worker that ended on an earlier stop() may still be finishing
        // its last steps; it is joined by the next stop().
        if (worker.joinable())
            retired_workers_.push_back(std::move(worker));
        worker = std::move(started);
        worker_active_ = true;
    } catch (const std::system_error&) {
        // The request stays pending; the next push (or stop) tries again.
    }
}

void NetQueuePrivate::stop() {
    std::vector<std::thread> to_join;
    {
        std::unique_lock<std::mutex> lock(queue_mutex);
        if (worker_active_ && std::this_thread::get_id() == worker.get_id()) {
            // From the worker itself: it ends once idle; nobody waits here.
            stop_requested = 1;
            wake.notify_all();
            return;
        }
        if (!worker_active_ && !pending.empty())
            start_worker_locked();
        if (worker_active_) {
            const auto exits = worker_exits_;
            stop_requested = 1;
            wake.notify_all();
            if (wakeable_multi_)
                curl_->multi_wakeup(wakeable_multi_);
            worker_ended_.wait(lock, [&] { return worker_exits_ != exits; });
        }
        to_join.swap(retired_workers_);
        if (!worker_active_ && worker.joinable())
            to_join.push_back(std::move(worker));
    }
    for (auto& thread : to_join)
        thread.join();
}

void NetQueuePrivate::start_action(WorkerState& state,
                                   std::unique_ptr<NetRequestInternal> internal) {
    NetRequestInternal& in = *internal;
    in.name = in.request->display_name();
    LOG_LINE(INFO) << "NetQueue: Starting net action " << in.name;
    in.reset_transfer();
    if (!curl_->loaded) {
        state.unstarted.emplace_back(std::move(internal), "libcurl is not available");
        return;
    }
    CURL* reuse = nullptr;
    if (!state.idle.empty()) {
        reuse = state.idle.back();
        state.idle.pop_back();
    }
    CURL* easy = create_easy(in, reuse);
    if (!easy) {
        state.unstarted.emplace_back(std::move(internal), "Could not create a libcurl transfer");
        return;
    }
    in.easy = easy;
    const CURLMcode added = curl_->multi_add_handle(state.multi, easy);
    if (added != CURLM_OK) {
        state.unstarted.emplace_back(std::move(internal),
                                     "Could not start the libcurl transfer (multi error " +
                                         std::to_string(static_cast<int>(added)) + ")");
        return;
    }
    state.active.emplace(&in, std::move(internal));
}

// ---------------------------------------------------------------------------
// The end of an attempt

void NetQueuePrivate::fail_unstarted(WorkerState& state,
                                     std::unique_ptr<NetRequestInternal> internal,
                                     const std::string& reason) {
    const auto& request = internal->request;
    LOG_BREADCRUMB(ERROR, NETWORK)
        << "NetQueue: Action could not start: " << request->display_name() << " (" << reason << ")";
    set_unstarted_response(request->response, NetResultKind::FAILED, reason);
    finish_attempt(state, std::move(internal), AttemptOutcome::UNSTARTED);
}

void NetQueuePrivate::fail_no_connection(WorkerState& state,
                                         std::unique_ptr<NetRequestInternal> internal) {
    const auto& request = internal->request;
    LOG_LINE(INFO) << "NetQueue: No connection available for " << request->display_name();
    set_unstarted_response(request->response, NetResultKind::NO_CONNECTION,
                           "No network connection available");
    finish_attempt(state, std::move(internal), AttemptOutcome::OFFLINE);
}

void NetQueuePrivate::handle_message(WorkerState& state, CURLMsg* message) {
    // libcurl's message dies with the handle's removal: copy what is needed.
    const CURLMSG what = message->msg;
    CURL* const easy = message->easy_handle;
    const CURLcode result = message->data.result;
    if (what != CURLMSG_DONE) {
        LOG_BREADCRUMB(ERROR, NETWORK)
            << "NetQueue: Unrecognized CURL message: " << static_cast<int>(what);
        LOG_EVENT(ERROR) << "Unrecognized CURL message";
        return;
    }
    if (!easy) {
        LOG_BREADCRUMB(ERROR, NETWORK)
            << "NetQueue: CURL message handler called with no handle: " << static_cast<int>(what);
        LOG_EVENT(ERROR) << "CURL message handler called with no handle";
        return;
    }
    char* private_pointer = nullptr;
    curl_->easy_getinfo(easy, CURLINFO_PRIVATE, &private_pointer);
    auto* internal_pointer = reinterpret_cast<NetRequestInternal*>(private_pointer);
    const auto owned = state.active.find(internal_pointer);
    if (owned == state.active.end()) {
        // Not one of ours (cannot happen while every handle comes from
        // start_action); detach it so it cannot report again.
        curl_->multi_remove_handle(state.multi, easy);
        return;
    }
    std::unique_ptr<NetRequestInternal> internal = std::move(owned->second);
    state.active.erase(owned);
    const auto request = internal->request;

    char* ip = nullptr;
    if (curl_->easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip && *ip) {
        LOG_LINE(INFO) << "NetQueue: Primary ip: " << ip << ", Host: " << request->host;
    } else {
        LOG_BREADCRUMB(ERROR, NETWORK) << "NetQueue: No ip address available. Error code "
                                       << static_cast<int>(result) << ", Host: " << request->host;
    }
    long status = 0;
    if (curl_->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
        status = 0;
    AttemptClassification attempt = classify_attempt(*internal, result, status);
    if (!attempt.classified.log_text.empty())
        LOG_BREADCRUMB(INFO, NETWORK) << attempt.classified.log_text;
    request->response.status = static_cast<std::int32_t>(status);
    request->response.kind = attempt.classified.kind;
    request->response.message = std::move(attempt.message);
    LOG_LINE(INFO) << "NetQueue: Action finished: " << internal->name;
    finish_attempt(state, std::move(internal), AttemptOutcome::TRANSFERRED);
}

void NetQueuePrivate::finish_attempt(WorkerState& state,
                                     std::unique_ptr<NetRequestInternal> internal,
                                     AttemptOutcome outcome) {
    const auto request = internal->request;
    std::optional<NetFinalizeResult> verdict;
    if (const auto handler = request->get_handler())
        verdict = handler->finalize(request.get());
    const bool transferred = outcome == AttemptOutcome::TRANSFERRED;
    if (transferred && verdict) {
        const std::string& name = internal->name;
        switch (*verdict) {
        case NetFinalizeResult::DONE:
            LOG_BREADCRUMB(INFO, NETWORK) << "NetQueue: Action finalized: " << name;
            break;
        case NetFinalizeResult::FAILED:
            LOG_BREADCRUMB(INFO, NETWORK) << "NetQueue: Action failed in finalization: " << name;
            break;
        case NetFinalizeResult::RETRY:
            LOG_BREADCRUMB(INFO, NETWORK) << "NetQueue: Action should retry: " << name;
            break;
        default:
            break;
        }
    }
    // Only a transfer that ran has a handle in the multi handle to pass on.
    if (transferred)
        set_aside_easy(state, *internal);
    const AttemptEnd end = end_of_attempt(outcome, verdict, request->response.kind);
    if (end.next == AttemptNext::COMPLETE) {
        request->response.kind = end.kind;
        internal.reset();
        request->complete();
        return;
    }
    request->response.reset();
    internal->reset_transfer();
    if (end.next == AttemptNext::QUEUE_AFTER_PASS) {
        state.deferred.push_back(std::move(internal));
        return;
    }
    std::lock_guard<std::mutex> lock(queue_mutex);
    pending.push_back(std::move(internal));
}

void NetQueuePrivate::set_aside_easy(WorkerState& state, NetRequestInternal& internal) {
    CURL* const easy = internal.easy;
    internal.easy = nullptr;
    curl_->multi_remove_handle(state.multi, easy);
    // A reset keeps the handle's cookie store, which holds the request's
    // cookies and any its server set: they must not go out with the next
    // request, so the store is emptied first. The reset itself leaves the
    // list of cookie files to libcurl's cleanup, which a reused handle never
    // reaches (libcurl 7.88 loses it), so that list is dropped as well,
    // which also turns the cookie engine off until the next set-up.
    const char* const no_cookie_file = nullptr;
    if (curl_->easy_setopt(easy, CURLOPT_COOKIELIST, "ALL") != CURLE_OK ||
        curl_->easy_setopt(easy, CURLOPT_COOKIEFILE, no_cookie_file) != CURLE_OK ||
        // Reset now rather than when taken, so that an idle handle points
        // into no finished request (its error buffer, its callbacks' data).
        !curl_->easy_reset(easy)) {
        curl_->easy_cleanup(easy);
        return;
    }
    state.idle.push_back(easy);
}

void NetQueuePrivate::thread_fn() {
    // Threads carry no names on this platform, and no priority is set.
    LOG_BREADCRUMB(INFO, NETWORK) << "NetQueue: worker thread started.";
    WorkerState state;
    state.multi = curl_->multi_init();
    {
        std::lock_guard<std::mutex> lock(queue_mutex);
        wakeable_multi_ = state.multi;
    }
    bool done = false;
    while (!done) {
        const bool connected = has_connection();
        // Every free slot is filled in this pass, oldest request first: one
        // wake can finish several transfers, and a slot left empty until the
        // next wake is lost time under latency.
        std::vector<std::unique_ptr<NetRequestInternal>> due;
        {
            std::lock_guard<std::mutex> lock(queue_mutex);
            const auto busy = static_cast<std::int64_t>(state.active.size());
            auto free_slots = static_cast<std::int64_t>(max_running) - busy;
            while (free_slots-- > 0 && !pending.empty()) {
                due.push_back(std::move(pending.front()));
                pending.pop_front();
            }
        }
        // The actions run without the lock: they log and may call the
        // handler, and either may reach code that enqueues.
        for (auto& next : due) {
            if (connected)
                start_action(state, std::move(next));
            else
                fail_no_connection(state, std::move(next));
        }
        for (auto& [internal, reason] : state.unstarted)
            fail_unstarted(state, std::move(internal), reason);
        state.unstarted.clear();
        const bool put_back = !state.deferred.empty();
        if (put_back) {
            std::lock_guard<std::mutex> lock(queue_mutex);
            for (auto& internal : state.deferred)
                pending.push_back(std::move(internal));
        }
        state.deferred.clear();

        while (curl_->multi_perform(state.multi, &state.running) == CURLM_CALL_MULTI_PERFORM) {
        }
        // Read what multi_perform has just finished before waiting: such a
        // transfer makes no more socket activity, so it would otherwise wait
        // for another transfer's activity or for the wait to run out.
        int messages_left = 0;
        while (CURLMsg* message = curl_->multi_info_read(state.multi, &messages_left))
            handle_message(state, message);

        if (state.active.empty()) {
            std::unique_lock<std::mutex> lock(queue_mutex);
            if (!pending.empty()) {
                if (put_back) {
                    // Failed for lack of a connection and put back by their
                    // handlers: without a transfer to watch nothing would slow
                    // the next attempt, so the pass waits its second here; a
                    // push or a stop ends the wait early.
                    wake.wait_for(lock, std::chrono::milliseconds(1000));
                }
                // the next pass starts the next requests
            } else if (stop_requested == 1) {
                stop_requested = 0;
                done = true;
                wakeable_multi_ = nullptr;
                worker_active_ = false;
                ++worker_exits_;
                worker_ended_.notify_all();
            } else {
                while (pending.empty() && stop_requested == 0)
                    wake.wait_for(lock, std::chrono::seconds(30));
            }
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(queue_mutex);
            const bool slot_free = state.active.size() < static_cast<std::size_t>(max_running);
            if (slot_free && !put_back && !pending.empty())
                continue; // refill before waiting
            // A push while the worker waits with a slot free ends the wait.
            wake_on_push_ = slot_free;
        }
        // Ends on socket activity, on libcurl's own timers, or at once when
        // enqueue or stop wakes it.
        curl_->multi_poll(state.multi, nullptr, 0, 1000, nullptr);
    }
    for (CURL* easy : state.idle)
        curl_->easy_cleanup(easy);
    curl_->multi_cleanup(state.multi);
    std::lock_guard<std::mutex> lock(queue_mutex);
    LOG_LINE(INFO) << "NetQueue: Worker thread shutting down.";
}

// ---------------------------------------------------------------------------
// Public face

NetQueue::NetQueue() : NetQueue(NetQueueSettings{}) {}

NetQueue::NetQueue(NetQueueSettings settings)
    : d_(std::make_unique<NetQueuePrivate>(std::move(settings))) {}

NetQueue::NetQueue(std::unique_ptr<NetQueuePrivate> impl) : d_(std::move(impl)) {}

NetQueue::~NetQueue() {
    // Before the implementation goes: a subclass's has_connection() must
    // still be there while the worker finishes.
    if (d_)
        d_->stop();
}

void NetQueue::enqueue(std::shared_ptr<NetRequest> request) {
    if (d_)
        d_->enqueue(std::move(request));
}

void NetQueue::stop() {
    if (d_)
        d_->stop();
}

} // namespace tarvik::net
