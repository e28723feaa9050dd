// Error reports from the updater, a build's choice: TARVIK_UPDATER_ERROR_REPORTS
// (cmake/BuildSettings.cmake), OFF by default, in which case the updater
// installs no error-report client and nothing leaves the machine.
//
// ON, a run installs a client for the build's error-report service
// (build_info: error_report_host, _project, _key; TARVIK_ERROR_REPORT_URL
// may name another store URL, report_outbox.h) once its log is set up. Its
// breadcrumb statements become the events' history, and each event
// statement (the "Update failed!" lines, ...) becomes an event that is kept
// in the outbox ("reports" in the application-data folder) and posted at
// once; the outbox's reports from earlier runs are posted too, one after
// another. The player never waits for the network while the update runs:
// the transfers go on in the background, and only once the run's work is
// done (the launcher started again, or the download page opened) does the
// run wait, at most two seconds, for the answers still missing. Whatever
// has no answer by then, or was answered with 429 or 5xx or not at all,
// stays in the outbox for the next run, or for the launcher
// (launcher/pending_reports.h).
#pragma once

#include "filesystem/path.h"

#include <chrono>
#include <functional>
#include <memory>

namespace tarvik::updater {

// The most the end of a run waits for answers.
inline constexpr std::chrono::milliseconds REPORTS_FINISH_LIMIT{2000};

// The error reports of one run.
class run_error_reports {
public:
    virtual ~run_error_reports() = default;
    // The run's work is done: waits at most REPORTS_FINISH_LIMIT for the
    // answers still missing, then ends the transfers (their reports stay
    // kept) and uninstalls the client. Later calls do nothing; destruction
    // calls it.
    virtual void finish() = 0;
};

// Starts a run's error reports, the outbox being `state_folder` joined
// with "reports"; null when none are sent.
using error_reports_start =
    std::function<std::unique_ptr<run_error_reports>(const filesystem::path& state_folder)>;

// The reports of a run: none without `start`; otherwise started with the
// state folder `state_directory()` (unset: the application-data folder).
// Never throws: whatever fails leaves the run without reports.
std::unique_ptr<run_error_reports>
start_run_error_reports(const error_reports_start& start,
                        const std::function<filesystem::path()>& state_directory);

// What the build's TARVIK_UPDATER_ERROR_REPORTS chose: start_updater_error_reports
// when ON, an empty function when OFF.
error_reports_start built_in_error_reports();

// The reports described above (linked from tarvik_reports). Never null;
// whatever cannot be set up (the outbox's folder, the client) leaves a part
// of it out, with a log line, and the run goes on.
std::unique_ptr<run_error_reports>
start_updater_error_reports(const filesystem::path& state_folder);

} // namespace tarvik::updater
