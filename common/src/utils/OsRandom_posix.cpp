#include "utils/OsRandom.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

std::uint32_t os_random_u32() {
    std::uint32_t value = 0;
    for (;;) {
        const ssize_t got = getrandom(&value, sizeof value, 0);
        if (got == static_cast<ssize_t>(sizeof value))
            return value;
        // A signal can interrupt the wait for the pool's first seeding.
        if (got < 0 && errno == EINTR)
            continue;
        throw std::system_error(got < 0 ? errno : EIO, std::generic_category(), "getrandom");
    }
}
