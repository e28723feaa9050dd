#include "updater_reports.h"

#include "build/build_info.h"

namespace tarvik::updater {

std::unique_ptr<run_error_reports>
start_run_error_reports(const error_reports_start& start,
                        const std::function<filesystem::path()>& state_directory) {
    if (!start)
        return nullptr;
    try {
        return start(state_directory ? state_directory() : app_data_directory());
    } catch (...) {
        // No folder to be had, or no memory: the update matters more.
        return nullptr;
    }
}

} // namespace tarvik::updater
