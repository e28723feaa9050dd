// BLAKE2b with AVX2. Built with -mavx2 and called only when the processor
// has it (blake2b_dispatch_x86_64.cpp).
#include "minisign/blake2b_vector.h"

namespace tarvik::minisign::detail {

void blake2b_compress_blocks_avx2(std::uint64_t* state, std::uint64_t* counter,
                                  const std::uint8_t* blocks, std::size_t count) {
    compress_blocks_vector(state, counter, blocks, count);
}

void sha512_blake2b_blocks_avx2(std::uint64_t* sha_state, const std::uint8_t* sha_blocks,
                                std::uint64_t* state, std::uint64_t* counter,
                                const std::uint8_t* blocks, std::size_t count) {
    pair_blocks_vector(sha_state, sha_blocks, state, counter, blocks, count);
}

} // namespace tarvik::minisign::detail
