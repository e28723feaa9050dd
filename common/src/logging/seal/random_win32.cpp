#include "logging/seal/random_source.h"

#include "filesystem/windows/windows_support.h"

#include <bcrypt.h>

#include <algorithm>

namespace logging::seal {

bool os_random_bytes(std::uint8_t* out, std::size_t len) {
    // The system-preferred RNG needs no algorithm handle; the size argument
    // is a ULONG, so very large requests go in pieces.
    constexpr std::size_t max_chunk = 1u << 30;
    while (len > 0) {
        const std::size_t n = std::min(len, max_chunk);
        const NTSTATUS status =
            BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out), static_cast<ULONG>(n),
                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!BCRYPT_SUCCESS(status))
            return false;
        out += n;
        len -= n;
    }
    return true;
}

} // namespace logging::seal
