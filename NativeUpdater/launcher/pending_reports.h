// The updater's undelivered error reports, sent by the launcher.
//
// An updater built with TARVIK_UPDATER_ERROR_REPORTS keeps every failure
// report it could not deliver within its run (the service out of reach,
// busy, asking for a pause, or slow to answer) in "reports" in the
// application-data folder (NativeUpdater/report_outbox.h). A launcher sends
// them on whenever it likes, typically once at start-up:
//
//   tarvik::net::NetQueue queue;
//   const auto sent = tarvik::launcher::send_pending_reports(queue);
//   // sent.delivered, sent.kept ...
//
// They go, oldest first and one after another, to the build's error-report
// service (or the store URL TARVIK_ERROR_REPORT_URL names), exactly as the
// updater would have posted them. A delivered report, and one the service
// refuses as malformed (a 4xx other than 429), is removed; any other
// answer, or none, keeps it for a later call; once the service asks for a
// pause (429, 503, rate limits) the rest wait too. Only one process sends
// at a time: while the updater (or another launcher) is sending, this call
// waits up to `busy_wait` for it and then returns `busy` without sending.
// A report is sent twice only after a send cut off between the request and
// the answer, under the same event id, which the service keeps once.
//
// Blocks the calling thread (not the queue's worker) until every report has
// had its answer; each request takes at most 20 s. Nothing here throws but
// std::bad_alloc.
#pragma once

#include "filesystem/path.h"
#include "net/NetQueue.h"

#include <chrono>
#include <cstddef>

namespace tarvik::launcher {

struct pending_reports_result {
    std::size_t delivered = 0; // the service has them; removed
    std::size_t rejected = 0;  // refused as malformed; removed
    std::size_t kept = 0;      // still waiting, for a later call
    bool busy = false;         // another process was sending them; nothing was sent
};

// Sends the reports kept in `app_data_folder` joined with "reports"; the
// default folder is the application-data directory.
pending_reports_result send_pending_reports(net::NetQueue& queue);
pending_reports_result
send_pending_reports(net::NetQueue& queue, const filesystem::path& app_data_folder,
                     std::chrono::milliseconds busy_wait = std::chrono::seconds(5));

} // namespace tarvik::launcher
