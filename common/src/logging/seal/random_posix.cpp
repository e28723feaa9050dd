#include "logging/seal/random_source.h"

#include <cerrno>
#include <sys/random.h>

namespace logging::seal {

bool os_random_bytes(std::uint8_t* out, std::size_t len) {
    // getrandom blocks only until the kernel pool is first initialised and
    // may return fewer bytes than asked (large requests, signals).
    std::size_t done = 0;
    while (done < len) {
        const ssize_t n = getrandom(out + done, len - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace logging::seal
