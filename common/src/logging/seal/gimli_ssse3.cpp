// The SSSE3 engine (compiled with -mssse3; run only where the processor has
// it). The rotation of row x by 24 bits moves whole bytes, so one byte
// shuffle does it; and since the lane swaps that end some rounds are byte
// moves too, the shuffle that rotates x for the next round also does the
// swap of this one. x is therefore carried from round to round already
// rotated (a = rotl(x, 24)); only the end of the permutation turns it back.
// That takes the swap off the path each round waits on, about a tenth of
// the time of a permutation.
#include "logging/seal/gimli_sponge.h"
#include "logging/seal/gimli_x86_core.h"

#include <tmmintrin.h>

namespace logging::seal {
namespace {

using gimli_x86::ROUND_CONSTANT;

template <int N>
[[gnu::always_inline]] inline __m128i rotl(__m128i v) {
    return _mm_or_si128(_mm_slli_epi32(v, N), _mm_srli_epi32(v, 32 - N));
}

// Byte shuffles (_mm_set_epi8 lists bytes 15..0): each word rotated left by
// 24; the same after swapping words 0<->1 and 2<->3; after swapping 0<->2
// and 1<->3; and each word rotated left by 8, which undoes the first.
[[gnu::always_inline]] inline __m128i rotl24() {
    return _mm_set_epi8(12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1);
}
[[gnu::always_inline]] inline __m128i small_swap_rotl24() {
    return _mm_set_epi8(8, 11, 10, 9, 12, 15, 14, 13, 0, 3, 2, 1, 4, 7, 6, 5);
}
[[gnu::always_inline]] inline __m128i big_swap_rotl24() {
    return _mm_set_epi8(4, 7, 6, 5, 0, 3, 2, 1, 12, 15, 14, 13, 8, 11, 10, 9);
}
[[gnu::always_inline]] inline __m128i rotl8() {
    return _mm_set_epi8(14, 13, 12, 15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3);
}

// One round on a = rotl(x, 24); leaves a rotated for the next round.
template <int Kind>
[[gnu::always_inline]] inline void round(__m128i& a, __m128i& y, __m128i& z, __m128i constant) {
    const __m128i b = rotl<9>(y);
    const __m128i new_z = _mm_xor_si128(_mm_xor_si128(a, _mm_add_epi32(z, z)),
                                        _mm_slli_epi32(_mm_and_si128(b, z), 2));
    const __m128i a_or_z = _mm_or_si128(a, z);
    const __m128i new_y = _mm_xor_si128(_mm_xor_si128(b, a), _mm_add_epi32(a_or_z, a_or_z));
    const __m128i z_in = Kind == 0 ? _mm_xor_si128(z, constant) : z;
    const __m128i new_x =
        _mm_xor_si128(_mm_xor_si128(z_in, b), _mm_slli_epi32(_mm_and_si128(a, b), 3));
    y = new_y;
    z = new_z;
    if constexpr (Kind == 0)
        a = _mm_shuffle_epi8(new_x, small_swap_rotl24());
    else if constexpr (Kind == 2)
        a = _mm_shuffle_epi8(new_x, big_swap_rotl24());
    else
        a = _mm_shuffle_epi8(new_x, rotl24());
}

struct Ssse3Rounds {
    static void permute(__m128i& x, __m128i& y, __m128i& z) {
        __m128i a = _mm_shuffle_epi8(x, rotl24());
        for (std::uint32_t r = 24; r > 0; r -= 4) {
            const __m128i constant = _mm_set_epi32(0, 0, static_cast<int>(ROUND_CONSTANT ^ r), 0);
            round<0>(a, y, z, constant);
            round<3>(a, y, z, constant);
            round<2>(a, y, z, constant);
            round<1>(a, y, z, constant);
        }
        x = _mm_shuffle_epi8(a, rotl8());
    }
};

} // namespace

const GimliEngine gimli_ssse3_engine =
    gimli_sponge::make_engine<gimli_x86::Core<Ssse3Rounds>>("ssse3");

} // namespace logging::seal
