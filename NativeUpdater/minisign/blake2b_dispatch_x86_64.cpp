#include "minisign/blake2b_compress.h"

namespace tarvik::minisign::detail {

compress_blocks_fn compress_blocks_function() {
    static const compress_blocks_fn chosen = [] {
        // Also checks that the system saves the vector registers.
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? blake2b_compress_blocks_avx2
                                              : blake2b_compress_blocks_portable;
    }();
    return chosen;
}

} // namespace tarvik::minisign::detail
