#include "logging/seal/random_source.h"

#include "filesystem/windows/windows_support.h"

#include <bcrypt.h>

#include <algorithm>

namespace logging::seal {

namespace {

using gen_random_function = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, ULONG);

// bcrypt.dll is not one of the DLLs Windows always takes from its system
// folder (KnownDLLs): imported, it would be looked for in the program's own
// folder first, where a planted copy would run inside the updater. So it is
// loaded from the system folder alone, once, and kept.
gen_random_function system_gen_random() {
    static const gen_random_function gen_random = []() -> gen_random_function {
        const HMODULE bcrypt = LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        const FARPROC found = bcrypt ? GetProcAddress(bcrypt, "BCryptGenRandom") : nullptr;
        // Through void(*)(), the one function pointer type that converts to
        // any other without a warning.
        return found ? reinterpret_cast<gen_random_function>(reinterpret_cast<void (*)()>(found))
                     : nullptr;
    }();
    return gen_random;
}

} // namespace

bool os_random_bytes(std::uint8_t* out, std::size_t len) {
    const gen_random_function gen_random = system_gen_random();
    if (!gen_random)
        return false;
    // The system-preferred RNG needs no algorithm handle; the size argument
    // is a ULONG, so very large requests go in pieces.
    constexpr std::size_t max_chunk = 1u << 30;
    while (len > 0) {
        const std::size_t n = std::min(len, max_chunk);
        const NTSTATUS status = gen_random(nullptr, reinterpret_cast<PUCHAR>(out),
                                           static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!BCRYPT_SUCCESS(status))
            return false;
        out += n;
        len -= n;
    }
    return true;
}

std::uint64_t fork_generation() {
    // Windows makes processes only from programs, never copies of a running
    // one: a generator never finds itself in another process.
    return 0;
}

} // namespace logging::seal
