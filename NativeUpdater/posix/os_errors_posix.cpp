// Errors on POSIX (os.h): errno.
#include "../os.h"

#include <cerrno>

namespace tarvik::updater::os {

std::int32_t last_error() {
    return errno;
}

std::int32_t invalid_argument_error() {
    return EINVAL;
}

bool is_busy_error(std::int32_t) {
    return false;
}

} // namespace tarvik::updater::os
