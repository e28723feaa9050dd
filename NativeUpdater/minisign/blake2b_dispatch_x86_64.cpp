#include "minisign/blake2b_compress.h"

#include "logging/seal/cpu_features_x86.h"

#include <chrono>
#include <cstdint>

namespace tarvik::minisign::detail {

// The checks include the system's saving of the vector registers.
std::vector<compress_blocks_fn> compress_blocks_functions() {
    const tarvik::cpu::X86Features& cpu = tarvik::cpu::x86_features();
    std::vector<compress_blocks_fn> forms;
    if (cpu.avx2 && cpu.avx512f && cpu.avx512vl)
        forms.push_back(blake2b_compress_blocks_avx512);
    if (cpu.avx2)
        forms.push_back(blake2b_compress_blocks_avx2);
    forms.push_back(blake2b_compress_blocks_portable);
    return forms;
}

std::vector<pair_blocks_fn> pair_blocks_functions() {
    const tarvik::cpu::X86Features& cpu = tarvik::cpu::x86_features();
    std::vector<pair_blocks_fn> forms;
    if (cpu.avx2 && cpu.avx512f && cpu.avx512vl)
        forms.push_back(sha512_blake2b_blocks_avx512);
    if (cpu.avx2)
        forms.push_back(sha512_blake2b_blocks_avx2);
    return forms;
}

// Which form is fastest depends on the processor, not only on what it
// runs: on the Zen 5 build machine the scalar one hashed 64 MiB in 49 ms,
// the AVX-512 and AVX2 ones in 94 and 98 ms (six scalar units run the four
// columns side by side as well as one vector does, without its shuffles).
// So the first use times each form on the same 8 KiB, best of three, and
// keeps the fastest: some 0.1 ms once per process, which matters only
// because it happens in one that is about to hash a download.
compress_blocks_fn compress_blocks_function() {
    static const compress_blocks_fn chosen = [] {
        const std::vector<compress_blocks_fn> forms = compress_blocks_functions();
        std::vector<std::uint8_t> blocks(64 * 128, 0x5a);
        std::vector<std::chrono::steady_clock::duration> best(
            forms.size(), std::chrono::steady_clock::duration::max());
        for (int round = 0; round < 3; ++round) {
            for (std::size_t i = 0; i < forms.size(); ++i) {
                std::uint64_t state[8] = {};
                std::uint64_t counter[2] = {};
                const auto start = std::chrono::steady_clock::now();
                forms[i](state, counter, blocks.data(), 64);
                const auto took = std::chrono::steady_clock::now() - start;
                if (took < best[i])
                    best[i] = took;
            }
        }
        std::size_t fastest = 0;
        for (std::size_t i = 1; i < forms.size(); ++i) {
            if (best[i] < best[fastest])
                fastest = i;
        }
        return forms[fastest];
    }();
    return chosen;
}

pair_blocks_fn pair_blocks_function() {
    static const pair_blocks_fn chosen = [] {
        const std::vector<pair_blocks_fn> forms = pair_blocks_functions();
        return forms.empty() ? nullptr : forms.front();
    }();
    return chosen;
}

} // namespace tarvik::minisign::detail
