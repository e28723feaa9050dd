// TARVIK_UPDATER_ERROR_REPORTS=ON: the updater reports its failures.
#include "updater_reports.h"

namespace tarvik::updater {

error_reports_start built_in_error_reports() {
    return &start_updater_error_reports;
}

} // namespace tarvik::updater
