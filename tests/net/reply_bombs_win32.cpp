#include "reply_bombs.h"

#include "filesystem/windows/windows_support.h"

#include <psapi.h>

namespace tarvik::net::test {

std::uint64_t system_peak_resident_bytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    // The kernel32 form: psapi.dll is not needed for it.
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return 0;
    return counters.PeakWorkingSetSize;
}

} // namespace tarvik::net::test
