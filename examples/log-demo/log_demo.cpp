// The four forms of a log statement, and a protected line, written to the
// file named on the command line:
//
//   log-demo FILE
//
// Lines logged before init_file_log() are kept in memory and land at the top
// of the file. With no error-report client installed (as in the updater),
// the breadcrumb and event parts stop at the empty client slot: only the
// log lines are written.
#include "filesystem/base_filesystem.h"
#include "filesystem/path.h"
#include "logging/Log.h"
#include "logging/LogSystem.h"

#include "log_demo.h"

int run_log_demo(const std::string& log_file) {
    LOG_LINE(INFO) << "log-demo starting; this line is kept until the log file is set up";

    const auto filesystem = tarvik::filesystem::make_native_filesystem();
    logging::init_file_log(*filesystem, tarvik::filesystem::parse_native(log_file), false);

    LOG_LINE(INFO) << "line only: " << 42;
    LOG_BREADCRUMB(INFO, UPDATE) << "breadcrumb: a step of the run";
    LOG_EVENT_LINE(ERROR) << "event with line: something failed, code " << 5;
    LOG_EVENT(ERROR) << "event only: no log line, only an event for an installed client";
    LOG_LINE(DEBUG) << "debug statements are dropped";
    LOG_LINE(INFO) << logging::protect << "protected: session token abc123";
    return 0;
}
