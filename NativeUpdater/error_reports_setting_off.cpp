// TARVIK_UPDATER_ERROR_REPORTS=OFF (the default): the updater installs no
// error-report client, and links neither the network queue nor libcurl.
#include "updater_reports.h"

namespace tarvik::updater {

error_reports_start built_in_error_reports() {
    return {};
}

} // namespace tarvik::updater
