// The AVX-512VL engine (compiled with -mavx512f -mavx512vl; run only where
// the processor and the operating system support it), on 128-bit registers
// only, so it needs nothing beyond the 16-byte stack alignment that every
// x86-64 ABI (Windows' too) gives.
//
// A round is three chains of dependent operations, one per row, and the
// next round waits for all three: their length is what a permutation costs.
// With a rotate instruction and a three-input logic instruction each chain
// shortens to three steps, by shifting the operands instead of the results:
//
//   (rotl(y, 9) & z) << 2 == rotl(y, 11) & (z << 2)
//   (a | z) << 1          == (rotl(x, 25) & ~1) | (z << 1)      a = rotl(x, 24)
//   (a & b) << 3          == rotl(x, 27) & rotl(y, 12) & ~7      b = rotl(y, 9)
//
// (z << 2 has its low two bits clear already, so no mask is needed there.)
#include "logging/seal/gimli_sponge.h"
#include "logging/seal/gimli_x86_core.h"

#include <immintrin.h>

namespace logging::seal {
namespace {

using gimli_x86::ROUND_CONSTANT;

constexpr int XOR3 = 0x96;   // a ^ b ^ c
constexpr int AND_OR = 0xea; // (a & b) | c
constexpr int AND3 = 0x80;   // a & b & c

template <int Kind>
[[gnu::always_inline]] inline void round(__m128i& x, __m128i& y, __m128i& z, __m128i constant) {
    const __m128i a = _mm_ror_epi32(x, 8);
    const __m128i b = _mm_rol_epi32(y, 9);
    const __m128i z1 = _mm_slli_epi32(z, 1);
    const __m128i new_z = _mm_ternarylogic_epi32(
        a, z1, _mm_and_si128(_mm_rol_epi32(y, 11), _mm_slli_epi32(z, 2)), XOR3);
    const __m128i a_or_z_1 =
        _mm_ternarylogic_epi32(_mm_rol_epi32(x, 25), _mm_set1_epi32(~1), z1, AND_OR);
    const __m128i new_y = _mm_ternarylogic_epi32(b, a, a_or_z_1, XOR3);
    const __m128i a_and_b_3 = _mm_ternarylogic_epi32(_mm_rol_epi32(x, 27), _mm_rol_epi32(y, 12),
                                                     _mm_set1_epi32(~7), AND3);
    const __m128i z_in = Kind == 0 ? _mm_xor_si128(z, constant) : z;
    const __m128i new_x = _mm_ternarylogic_epi32(z_in, b, a_and_b_3, XOR3);
    y = new_y;
    z = new_z;
    if constexpr (Kind == 0)
        x = _mm_shuffle_epi32(new_x, _MM_SHUFFLE(2, 3, 0, 1)); // words 0<->1, 2<->3
    else if constexpr (Kind == 2)
        x = _mm_shuffle_epi32(new_x, _MM_SHUFFLE(1, 0, 3, 2)); // words 0<->2, 1<->3
    else
        x = new_x;
}

struct Avx512Rounds {
    static void permute(__m128i& x, __m128i& y, __m128i& z) {
        for (std::uint32_t r = 24; r > 0; r -= 4) {
            const __m128i constant = _mm_set_epi32(0, 0, static_cast<int>(ROUND_CONSTANT ^ r), 0);
            round<0>(x, y, z, constant);
            round<3>(x, y, z, constant);
            round<2>(x, y, z, constant);
            round<1>(x, y, z, constant);
        }
    }
};

} // namespace

const GimliEngine gimli_avx512_engine =
    gimli_sponge::make_engine<gimli_x86::Core<Avx512Rounds>>("avx512");

} // namespace logging::seal
