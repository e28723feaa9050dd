#include "reply_bombs.h"

#include <sys/resource.h>

namespace tarvik::net::test {

std::uint64_t system_peak_resident_bytes() {
    struct rusage usage {};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return 0;
    // Kilobytes on Linux (bytes on macOS, where this would overstate it).
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

} // namespace tarvik::net::test
