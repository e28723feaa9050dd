// The instruction sets the vector code of x86-64 builds chooses between,
// asked of the processor the first time a choice is made. Not the
// compiler's __builtin_cpu_supports: that links the runtime's constructor
// that reads every feature leaf at the start of each process, a dozen CPUID
// instructions, and each one traps to the hypervisor on a virtual machine
// (measured: 44 us per start, a tenth of the updater's whole success path,
// which never hashes or seals anything). Here it is three, and only in a
// process that needs the answer. It lives with the seal, the lowest library
// that picks vector code; the signature check above it asks here too.
#pragma once

#include <cpuid.h>

namespace tarvik::cpu {

struct X86Features {
    bool ssse3 = false;
    bool avx2 = false;
    bool avx512f = false;
    bool avx512vl = false;
};

// The processor's features that the operating system also saves the
// registers of (XGETBV), so code using them may run.
inline X86Features read_x86_features() {
    X86Features features;
    const unsigned max_leaf = __get_cpuid_max(0, nullptr);
    if (max_leaf < 1) {
        return features;
    }
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(1, a, b, c, d);
    features.ssse3 = (c & bit_SSSE3) != 0;
    if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0 || max_leaf < 7) {
        return features;
    }
    unsigned xcr0 = 0, xcr0_high = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
    const bool ymm_saved = (xcr0 & 0x06) == 0x06;              // SSE and AVX state
    const bool zmm_saved = ymm_saved && (xcr0 & 0xe0) == 0xe0; // opmask and both ZMM halves
    __cpuid_count(7, 0, a, b, c, d);
    features.avx2 = ymm_saved && (b & bit_AVX2) != 0;
    features.avx512f = zmm_saved && (b & bit_AVX512F) != 0;
    features.avx512vl = zmm_saved && (b & bit_AVX512VL) != 0;
    return features;
}

// Read once per process, on first use.
inline const X86Features& x86_features() {
    static const X86Features features = read_x86_features();
    return features;
}

} // namespace tarvik::cpu
