// Errors on Windows (os.h): the thread's last error.
#include "../os.h"

#include "filesystem/windows/windows_support.h"

namespace tarvik::updater::os {

std::int32_t last_error() {
    return static_cast<std::int32_t>(GetLastError());
}

std::int32_t invalid_argument_error() {
    return ERROR_INVALID_PARAMETER;
}

bool is_busy_error(std::int32_t error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

} // namespace tarvik::updater::os
