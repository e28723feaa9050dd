#include "pending_reports.h"

#include "report_outbox.h"

#include "build/build_info.h"
#include "utils/SentryAPI.h"

#include <memory>
#include <new>
#include <thread>

namespace tarvik::launcher {

using updater::report_outbox;
using updater::report_sender;

pending_reports_result send_pending_reports(net::NetQueue& queue) {
    filesystem::path folder;
    try {
        folder = app_data_directory();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        // A profile folder that is not valid UTF-16: no outbox to be had.
        return {};
    }
    return send_pending_reports(queue, folder);
}

pending_reports_result send_pending_reports(net::NetQueue& queue,
                                            const filesystem::path& app_data_folder,
                                            std::chrono::milliseconds busy_wait) {
    pending_reports_result result;
    report_outbox outbox(filesystem::join(app_data_folder, updater::REPORTS_FOLDER));
    if (outbox.pending().empty())
        return result;
    // An updater that has just started this launcher may still be waiting
    // for its last answers: a short wait for its lock, never a long one.
    const auto give_up = std::chrono::steady_clock::now() + busy_wait;
    bool locked = outbox.take_lock(false);
    while (!locked && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        locked = outbox.take_lock(false);
    }
    if (!locked) {
        result.busy = true;
        return result;
    }
    std::vector<report_outbox::entry> reports = outbox.pending();
    if (reports.empty())
        return result;
    auto state = std::make_shared<SentryTransportState>();
    auto sender =
        std::make_shared<report_sender>(outbox, queue, updater::error_report_destination(), state);
    sender->start(std::move(reports));
    while (!sender->wait_until(std::chrono::steady_clock::now() + std::chrono::hours(1))) {
    }
    const updater::report_counts counts = sender->counts();
    result.delivered = counts.delivered;
    result.rejected = counts.rejected;
    result.kept = counts.kept;
    return result;
}

} // namespace tarvik::launcher
