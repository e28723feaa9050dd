// Which engines an x86-64 processor runs. SSE2 is part of x86-64 itself;
// the others are asked of the processor at run time, so one build runs
// everywhere and still uses what the machine has.
#include "logging/seal/gimli_engine.h"

namespace logging::seal {

std::vector<const GimliEngine*> gimli_supported_engines() {
    // Reads the processor's features now, in case this runs before the
    // constructor that otherwise does (a static initialiser elsewhere).
    __builtin_cpu_init();
    std::vector<const GimliEngine*> engines;
    // The compiler's check of AVX-512 features includes the operating
    // system's support for their register state (XGETBV), not only CPUID.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl"))
        engines.push_back(&gimli_avx512_engine);
    if (__builtin_cpu_supports("ssse3"))
        engines.push_back(&gimli_ssse3_engine);
    engines.push_back(&gimli_sse2_engine);
    engines.push_back(&gimli_portable_engine);
    return engines;
}

} // namespace logging::seal
