// What the three x86 engines share: the state as three 128-bit registers,
// one per row of the 3 x 4 word matrix (x = words 0..3, the rate; y = 4..7;
// z = 8..11), so that a 16-byte block of the rate is the register x
// (internal header, included only by gimli_sse2.cpp, gimli_ssse3.cpp and
// gimli_avx512.cpp).
//
// Rounds is a type of the including file's unnamed namespace with
//   static void permute(__m128i& x, __m128i& y, __m128i& z);
// the 24 rounds in that file's instruction set (see gimli_sponge.h for why
// it must be local to the file).
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace logging::seal::gimli_x86 {

template <class Rounds>
struct Core {
    struct State {
        __m128i x, y, z;
    };
    using Block = __m128i;

    static State load(const std::uint8_t* s) {
        return State{load_block(s), load_block(s + 16), load_block(s + 32)};
    }
    static void store(const State& st, std::uint8_t* s) {
        store_block(s, st.x);
        store_block(s + 16, st.y);
        store_block(s + 32, st.z);
    }
    static Block load_block(const std::uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static void store_block(std::uint8_t* p, Block b) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), b);
    }
    static Block rate(const State& st) { return st.x; }
    static void set_rate(State& st, Block b) { st.x = b; }
    static Block xor_blocks(Block a, Block b) { return _mm_xor_si128(a, b); }
    static void xor_capacity(State& st, const std::uint8_t* p) {
        st.y = _mm_xor_si128(st.y, load_block(p));
        st.z = _mm_xor_si128(st.z, load_block(p + 16));
    }
    static void permute(State& st, std::uint8_t tag) {
        // Byte 47 is the top byte of word 11, the last lane of z.
        st.z =
            _mm_xor_si128(st.z, _mm_set_epi32(static_cast<int>(std::uint32_t{tag} << 24), 0, 0, 0));
        Rounds::permute(st.x, st.y, st.z);
    }
};

// The round constant is XORed into word 0 after the small swap of rounds
// 24, 20, ..., 4. XORed into word 1 before the swap instead, it can join the
// computation of x from z, which is ready early, and leave the swap alone
// on the path from one round to the next.
inline constexpr std::uint32_t ROUND_CONSTANT = 0x9e377900u;

} // namespace logging::seal::gimli_x86
