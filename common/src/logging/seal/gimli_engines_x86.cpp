// Which engines an x86-64 processor runs. SSE2 is part of x86-64 itself;
// the others are asked of the processor at run time, so one build runs
// everywhere and still uses what the machine has.
#include "logging/seal/gimli_engine.h"

#include "logging/seal/cpu_features_x86.h"

namespace logging::seal {

std::vector<const GimliEngine*> gimli_supported_engines() {
    // The check of AVX-512 features includes the operating system's support
    // for their register state (XGETBV), not only CPUID.
    const tarvik::cpu::X86Features& cpu = tarvik::cpu::x86_features();
    std::vector<const GimliEngine*> engines;
    if (cpu.avx512f && cpu.avx512vl)
        engines.push_back(&gimli_avx512_engine);
    if (cpu.ssse3)
        engines.push_back(&gimli_ssse3_engine);
    engines.push_back(&gimli_sse2_engine);
    engines.push_back(&gimli_portable_engine);
    return engines;
}

} // namespace logging::seal
