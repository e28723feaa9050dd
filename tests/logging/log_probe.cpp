// A program whose whole life, from static initialisation to static
// destruction, the log system tests watch from outside.
#include "log_probe.h"

#include "filesystem/base_filesystem.h"
#include "filesystem/path.h"
#include "logging/Log.h"
#include "logging/LogSystem.h"

namespace {

// Constructed before every default-priority static object, so also before
// the log system's state, and therefore destroyed after its exit step: its
// statements must leave no trace and must not crash.
struct AfterExitStep {
    ~AfterExitStep() {
        LOG_LINE(INFO) << "after the exit step";
        LOG_BREADCRUMB(INFO, TEST) << "after the exit step (breadcrumb)";
        LOG_EVENT_LINE(ERROR) << "after the exit step (event)";
    }
};
__attribute__((init_priority(101))) AfterExitStep after_exit_step;

struct StaticInitLine {
    StaticInitLine() { LOG_LINE(INFO) << "during static initialisation"; }
};
StaticInitLine static_init_line;

} // namespace

int log_probe_main(const std::vector<std::string>& args) {
    if (args.size() != 2)
        return 2;
    const std::string& mode = args[0];
    const tarvik::filesystem::path log_file = tarvik::filesystem::parse_native(args[1]);

    LOG_LINE(INFO) << "in main before the log set-up";
    if (mode == "collect")
        return 0;
    if (mode != "lifecycle")
        return 2;
    const auto filesystem = tarvik::filesystem::make_native_filesystem();
    logging::init_file_log(*filesystem, log_file, false);
    LOG_LINE(INFO) << "in main after the log set-up";
    return 0;
}
