// A run's error reports (updater_reports.h): the client, the outbox, and the
// end of the run.
#include "updater_reports.h"

#include "report_outbox.h"

#include "build/build_info.h"
#include "logging/Log.h"
#include "net/NetQueue.h"
#include "utils/SentryAPI.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tarvik::updater {

namespace {

// New events go from hand_over() through the outbox to the queue and come back in answered();
// reports of earlier runs go through sender_ on the same queue. finish() waits for both paths,
// then adds up their counts.
class updater_error_reports final : public run_error_reports {
public:
    explicit updater_error_reports(const filesystem::path& folder);
    // The body runs before any member is destroyed, so the queue is stopped while everything its
    // handlers use still exists. After an explicit finish() the call returns at once.
    ~updater_error_reports() override { finish(); }
    updater_error_reports(const updater_error_reports&) = delete;
    updater_error_reports& operator=(const updater_error_reports&) = delete;

    void finish() override;

private:
    void hand_over(SentryEventHandOver event);
    void answered(const std::optional<report_outbox::entry>& kept, report_fate fate);

    const report_destination destination_;
    report_outbox outbox_;
    // Guards the counters, requests_ and finished_, which hand_over(), finish() and the queue's
    // worker thread share.
    std::mutex mutex_;
    std::condition_variable answered_;
    std::size_t under_way_ = 0;
    report_counts counts_;
    std::size_t lost_ = 0; // neither kept nor delivered
    std::vector<std::shared_ptr<net::NetRequest>> requests_;
    bool finished_ = false;
    // The queue's handlers call back into the members above: it stops (in
    // finish) before they go, and is declared after them.
    net::NetQueue queue_;
    std::shared_ptr<report_sender> sender_;
    std::shared_ptr<SentryClient> client_;
    std::optional<ScopedSentryClient> installed_;
};

updater_error_reports::updater_error_reports(const filesystem::path& folder)
    : destination_(error_report_destination()), outbox_(folder) {
    const auto& build = build_info();
    SentryClientSettings settings;
    settings.store_url = destination_.store_url;
    settings.key = destination_.key;
    settings.queue = &queue_;
    settings.release = build.product_id + "-updater@" + build.build_number;
    settings.platform = "native";
    settings.tags = {{"commit", build.commit_id}};
    settings.hand_over = [this](SentryEventHandOver event) { hand_over(std::move(event)); };
    SentryClientError problem = SentryClientError::NONE;
    client_ = SentryClient::create(std::move(settings), &problem);
    if (!client_) {
        LOG_LINE(ERROR) << "No error reports from this run: the store URL "
                        << net::log_safe_url(destination_.store_url) << " or the key is unusable ("
                        << static_cast<int>(problem) << ").";
        // Nothing is installed, so no event reaches hand_over() and kept reports stay where they
        // are; finish() then finds zero counts and logs no summary.
        return;
    }
    installed_.emplace(client_);
    // Reports an earlier run kept, while this run's work goes on; only
    // when no other process is sending them (the lock), and without making
    // a folder that is not there.
    if (outbox_.take_lock(false)) {
        std::vector<report_outbox::entry> kept = outbox_.pending();
        if (!kept.empty()) {
            LOG_LINE(INFO) << "Sending " << kept.size() << " error report"
                           << (kept.size() == 1 ? "" : "s") << " kept by an earlier run.";
            sender_ = std::make_shared<report_sender>(outbox_, queue_, destination_,
                                                      client_->transport_state());
            sender_->start(std::move(kept));
        }
    }
}

// Writes the event to disk before queueing it, all under the mutex, so that finish() either finds
// it counted or has already set finished_ and the event is dropped.
void updater_error_reports::hand_over(SentryEventHandOver event) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (finished_)
        return;
    const std::optional<report_outbox::entry> kept =
        outbox_.keep(event.event_id, event.request->body, current_time_milliseconds());
    if (!kept)
        LOG_LINE(WARNING) << "The error report " << event.event_id
                          << " could not be kept in the outbox; it is sent once.";
    // Another process sending the outbox sends it too: here it is only kept.
    const bool ours = !kept || outbox_.take_lock(true);
    // An event that could not be kept is ours without asking for the lock, since no file exists
    // for another sender to pick up. During a back-off nothing is queued: with a file the event
    // counts as kept, without one as lost.
    if (event.backed_off || !ours) {
        if (kept)
            ++counts_.kept;
        else
            ++lost_;
        return;
    }
    watch_report(*event.request, [this, kept](report_fate fate) { answered(kept, fate); });
    requests_.push_back(event.request);
    // Raised before the enqueue and under the mutex that answered() takes, so an answer on the
    // worker thread cannot lower the count first.
    ++under_way_;
    queue_.enqueue(std::move(event.request));
}

// Without a file only a delivery saves the report: a 503 gives KEPT, yet with nothing on disk it
// adds to lost_.
void updater_error_reports::answered(const std::optional<report_outbox::entry>& kept,
                                     report_fate fate) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (kept)
        settle_report(outbox_, *kept, fate, counts_);
    else if (fate == report_fate::DELIVERED)
        ++counts_.delivered;
    else
        ++lost_;
    --under_way_;
    answered_.notify_all();
}

void updater_error_reports::finish() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (finished_)
            return;
    }
    // No event after this one: a statement that still holds the client
    // drops its event.
    installed_.reset();
    // One deadline for both waits: if this run's events take 1500 of the 2000 ms, the sender has
    // 500 left.
    const auto deadline = std::chrono::steady_clock::now() + REPORTS_FINISH_LIMIT;
    std::vector<std::shared_ptr<net::NetRequest>> requests;
    {
        std::unique_lock<std::mutex> guard(mutex_);
        // Set before the wait lets go of the mutex: from here hand_over() returns early, so
        // under_way_ can only fall and the copy of requests_ misses none.
        finished_ = true;
        answered_.wait_until(guard, deadline, [&] { return under_way_ == 0; });
        requests = requests_;
    }
    if (sender_) {
        sender_->wait_until(deadline);
        // Stopped before its requests are listed, or it could queue another that the abort below
        // would miss.
        sender_->stop();
        for (auto& request : sender_->requests())
            requests.push_back(request);
    }
    // Past the limit: what is still under way ends now, its reports kept.
    for (const auto& request : requests)
        request->abort_requested.store(1);
    queue_.stop();

    // Read only after the queue has stopped, since aborted requests may still come back through
    // answered() and change the counts.
    report_counts total;
    std::size_t lost = 0;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        total = counts_;
        lost = lost_;
    }
    if (sender_) {
        const report_counts earlier = sender_->counts();
        total.delivered += earlier.delivered;
        total.rejected += earlier.rejected;
        total.kept += earlier.kept;
    }
    if (total.delivered + total.rejected + total.kept + lost > 0)
        LOG_LINE(INFO) << "Error reports: " << total.delivered << " delivered, " << total.rejected
                       << " refused, " << total.kept << " kept for a later run, " << lost
                       << " lost.";
}

} // namespace

std::unique_ptr<run_error_reports>
start_updater_error_reports(const filesystem::path& state_folder) {
    // Only names the folder; it is made once an event has to be kept.
    return std::make_unique<updater_error_reports>(filesystem::join(state_folder, REPORTS_FOLDER));
}

} // namespace tarvik::updater
