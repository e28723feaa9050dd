// The BLAKE2b compression function behind blake2b (internal). The bulk of a
// message goes through compress_blocks_function(): on x86-64 processors with
// AVX-512VL or AVX2 a vector form (blake2b_avx512.cpp, blake2b_avx2.cpp) if
// it is the faster there, else the portable one. Each compresses whole
// blocks that are not the last, advancing the byte counter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvik::minisign::detail {

constexpr std::uint64_t BLAKE2B_IV[8] = {
    0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179,
};

constexpr std::uint8_t BLAKE2B_SIGMA[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
};

using compress_blocks_fn = void (*)(std::uint64_t* state, std::uint64_t* counter,
                                    const std::uint8_t* blocks, std::size_t count);

// One block; `last` marks the final one.
void blake2b_compress(std::uint64_t* state, const std::uint8_t* block, std::uint64_t t0,
                      std::uint64_t t1, bool last);
void blake2b_compress_blocks_portable(std::uint64_t* state, std::uint64_t* counter,
                                      const std::uint8_t* blocks, std::size_t count);
void blake2b_compress_blocks_avx2(std::uint64_t* state, std::uint64_t* counter,
                                  const std::uint8_t* blocks, std::size_t count);
void blake2b_compress_blocks_avx512(std::uint64_t* state, std::uint64_t* counter,
                                    const std::uint8_t* blocks, std::size_t count);

// The fastest form on this processor, timed at first use on x86-64
// (blake2b_dispatch_*.cpp).
compress_blocks_fn compress_blocks_function();
// Every form this processor runs, the portable one included (for the tests).
std::vector<compress_blocks_fn> compress_blocks_functions();

// `count` blocks of SHA-512 at `sha_blocks` into `sha_state` and as many of
// BLAKE2b at `blocks`, as the two functions above would, in one loop.
using pair_blocks_fn = void (*)(std::uint64_t* sha_state, const std::uint8_t* sha_blocks,
                                std::uint64_t* state, std::uint64_t* counter,
                                const std::uint8_t* blocks, std::size_t count);
void sha512_blake2b_blocks_avx2(std::uint64_t* sha_state, const std::uint8_t* sha_blocks,
                                std::uint64_t* state, std::uint64_t* counter,
                                const std::uint8_t* blocks, std::size_t count);
void sha512_blake2b_blocks_avx512(std::uint64_t* sha_state, const std::uint8_t* sha_blocks,
                                  std::uint64_t* state, std::uint64_t* counter,
                                  const std::uint8_t* blocks, std::size_t count);
// The paired form when this processor runs one, else null (the two hashes
// then run one after the other).
pair_blocks_fn pair_blocks_function();
// Every paired form this processor runs (for the tests).
std::vector<pair_blocks_fn> pair_blocks_functions();

} // namespace tarvik::minisign::detail
