// BLAKE2b's compression with 256-bit vectors, and the same paired with
// SHA-512's (internal, for files built for AVX2 or more only:
// blake2b_avx2.cpp, blake2b_avx512.cpp). The 4x4 state is four rows of
// 64-bit lanes, so each half-round is the G function on four columns (then
// four diagonals) at once. Everything is in an unnamed namespace: each file
// compiles its own copy for its own instruction set.
#pragma once

#include "minisign/blake2b_compress.h"
#include "minisign/sha512_rounds.h"

#include <immintrin.h>

#include <cstring>

namespace tarvik::minisign::detail {

namespace {

inline __m256i load_u64(const std::uint64_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

inline void store_u64(std::uint64_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

#if defined(__AVX512VL__)
// AVX-512VL rotates 64-bit lanes in one instruction; rotr63 otherwise
// takes three, on the chain each half-round waits on.
inline __m256i rotr32(__m256i x) {
    return _mm256_ror_epi64(x, 32);
}

inline __m256i rotr24(__m256i x) {
    return _mm256_ror_epi64(x, 24);
}

inline __m256i rotr16(__m256i x) {
    return _mm256_ror_epi64(x, 16);
}

inline __m256i rotr63(__m256i x) {
    return _mm256_ror_epi64(x, 63);
}
#else
inline __m256i rotr32(__m256i x) {
    return _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1));
}

inline __m256i rotr24(__m256i x) {
    const __m256i r24 = _mm256_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10, 3, 4,
                                         5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10);
    return _mm256_shuffle_epi8(x, r24);
}

inline __m256i rotr16(__m256i x) {
    const __m256i r16 = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9, 2, 3,
                                         4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9);
    return _mm256_shuffle_epi8(x, r16);
}

inline __m256i rotr63(__m256i x) {
    return _mm256_or_si256(_mm256_srli_epi64(x, 63), _mm256_add_epi64(x, x));
}
#endif

// The message word is added to `a` first: `a` is ready before `b`, so that
// addition stays off the chain each half-round waits on.
inline void half_round(__m256i& a, __m256i& b, __m256i& c, __m256i& d, __m256i mx, __m256i my) {
    a = _mm256_add_epi64(_mm256_add_epi64(a, mx), b);
    d = rotr32(_mm256_xor_si256(d, a));
    c = _mm256_add_epi64(c, d);
    b = rotr24(_mm256_xor_si256(b, c));
    a = _mm256_add_epi64(_mm256_add_epi64(a, my), b);
    d = rotr16(_mm256_xor_si256(d, a));
    c = _mm256_add_epi64(c, d);
    b = rotr63(_mm256_xor_si256(b, c));
}

inline __m256i words(const std::uint64_t* m, int w, int x, int y, int z) {
    return _mm256_set_epi64x(static_cast<long long>(m[z]), static_cast<long long>(m[y]),
                             static_cast<long long>(m[x]), static_cast<long long>(m[w]));
}

template <int R>
inline void round(__m256i& a, __m256i& b, __m256i& c, __m256i& d, const std::uint64_t* m) {
    constexpr const std::uint8_t* s = BLAKE2B_SIGMA[R];
    half_round(a, b, c, d, words(m, s[0], s[2], s[4], s[6]), words(m, s[1], s[3], s[5], s[7]));
    // Diagonals into columns by turning rows 0, 2 and 3 rather than row 1:
    // `b` comes out of a half-round last, and turning it would put the
    // permutation's latency on the chain. Lane 0 then holds G(v3, v4, v9,
    // v14), the fourth diagonal, hence the message order.
    a = _mm256_permute4x64_epi64(a, _MM_SHUFFLE(2, 1, 0, 3));
    c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(0, 3, 2, 1));
    d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(1, 0, 3, 2));
    half_round(a, b, c, d, words(m, s[14], s[8], s[10], s[12]),
               words(m, s[15], s[9], s[11], s[13]));
    a = _mm256_permute4x64_epi64(a, _MM_SHUFFLE(0, 3, 2, 1));
    c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(2, 1, 0, 3));
    d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(1, 0, 3, 2));
}

// The twelve rounds of one block on a, b, c and d.
inline void all_rounds(__m256i& a, __m256i& b, __m256i& c, __m256i& d, const std::uint64_t* m) {
    round<0>(a, b, c, d, m);
    round<1>(a, b, c, d, m);
    round<2>(a, b, c, d, m);
    round<3>(a, b, c, d, m);
    round<4>(a, b, c, d, m);
    round<5>(a, b, c, d, m);
    round<6>(a, b, c, d, m);
    round<7>(a, b, c, d, m);
    round<8>(a, b, c, d, m);
    round<9>(a, b, c, d, m);
    round<10>(a, b, c, d, m);
    round<11>(a, b, c, d, m);
}

void compress_blocks_vector(std::uint64_t* state, std::uint64_t* counter,
                            const std::uint8_t* blocks, std::size_t count) {
    __m256i h0 = load_u64(state);
    __m256i h1 = load_u64(state + 4);
    const __m256i iv0 = load_u64(BLAKE2B_IV);
    const __m256i iv1 = load_u64(BLAKE2B_IV + 4);
    std::uint64_t t0 = counter[0];
    std::uint64_t t1 = counter[1];
    for (; count > 0; --count, blocks += 128) {
        t0 += 128;
        t1 += t0 < 128;
        std::uint64_t m[16];
        std::memcpy(m, blocks, sizeof m); // little-endian words
        __m256i a = h0;
        __m256i b = h1;
        __m256i c = iv0;
        __m256i d = _mm256_xor_si256(
            iv1, _mm256_set_epi64x(0, 0, static_cast<long long>(t1), static_cast<long long>(t0)));
        all_rounds(a, b, c, d, m);
        h0 = _mm256_xor_si256(h0, _mm256_xor_si256(a, c));
        h1 = _mm256_xor_si256(h1, _mm256_xor_si256(b, d));
    }
    store_u64(state, h0);
    store_u64(state + 4, h1);
    counter[0] = t0;
    counter[1] = t1;
}

// Both hashes' rounds in one stream of instructions: SHA-512's are scalar
// and BLAKE2b's are vector, each a chain of dependent steps that leaves
// most of the processor's units idle, so side by side they take little
// more than the longer of the two alone (64 MiB in memory: 91 to 94 ms
// built for AVX-512VL, 122 to 128 ms for AVX2, against 97 to 104 ms for
// SHA-512 and 49 ms for the fastest BLAKE2b one after the other).
void pair_blocks_vector(std::uint64_t* sha_state, const std::uint8_t* sha_blocks,
                        std::uint64_t* state, std::uint64_t* counter, const std::uint8_t* blocks,
                        std::size_t count) {
    __m256i h0 = load_u64(state);
    __m256i h1 = load_u64(state + 4);
    const __m256i iv0 = load_u64(BLAKE2B_IV);
    const __m256i iv1 = load_u64(BLAKE2B_IV + 4);
    std::uint64_t t0 = counter[0];
    std::uint64_t t1 = counter[1];
    for (; count > 0; --count, blocks += 128, sha_blocks += 128) {
        t0 += 128;
        t1 += t0 < 128;
        std::uint64_t m[16];
        std::memcpy(m, blocks, sizeof m); // little-endian words
        __m256i va = h0;
        __m256i vb = h1;
        __m256i vc = iv0;
        __m256i vd = _mm256_xor_si256(
            iv1, _mm256_set_epi64x(0, 0, static_cast<long long>(t1), static_cast<long long>(t0)));
        std::uint64_t w[80];
        sha512_load(sha_blocks, w);
        std::uint64_t a = sha_state[0], b = sha_state[1], c = sha_state[2], d = sha_state[3];
        std::uint64_t e = sha_state[4], f = sha_state[5], g = sha_state[6], h = sha_state[7];
        // A BLAKE2b round for about every seven SHA-512 rounds.
        round<0>(va, vb, vc, vd, m);
        TARVIK_SHA512_EIGHT_ROUNDS(0)
        round<1>(va, vb, vc, vd, m);
        TARVIK_SHA512_EIGHT_ROUNDS(8)
        sha512_schedule(w, 16);
        round<2>(va, vb, vc, vd, m);
        TARVIK_SHA512_EIGHT_ROUNDS(16)
        round<3>(va, vb, vc, vd, m);
        TARVIK_SHA512_EIGHT_ROUNDS(24)
        sha512_schedule(w, 32);
        round<4>(va, vb, vc, vd, m);
        TARVIK_SHA512_EIGHT_ROUNDS(32)
        round<5>(va, vb, vc, vd, m);
        TARVIK_SHA512_EIGHT_ROUNDS(40)
        sha512_schedule(w, 48);
        round<6>(va, vb, vc, vd, m);
        round<7>(va, vb, vc, vd, m);
        TARVIK_SHA512_EIGHT_ROUNDS(48)
        round<8>(va, vb, vc, vd, m);
        TARVIK_SHA512_EIGHT_ROUNDS(56)
        sha512_schedule(w, 64);
        round<9>(va, vb, vc, vd, m);
        TARVIK_SHA512_EIGHT_ROUNDS(64)
        round<10>(va, vb, vc, vd, m);
        TARVIK_SHA512_EIGHT_ROUNDS(72)
        round<11>(va, vb, vc, vd, m);
        h0 = _mm256_xor_si256(h0, _mm256_xor_si256(va, vc));
        h1 = _mm256_xor_si256(h1, _mm256_xor_si256(vb, vd));
        sha_state[0] += a;
        sha_state[1] += b;
        sha_state[2] += c;
        sha_state[3] += d;
        sha_state[4] += e;
        sha_state[5] += f;
        sha_state[6] += g;
        sha_state[7] += h;
    }
    store_u64(state, h0);
    store_u64(state + 4, h1);
    counter[0] = t0;
    counter[1] = t1;
}

} // namespace

} // namespace tarvik::minisign::detail
