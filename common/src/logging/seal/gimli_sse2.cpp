// The SSE2 engine, for x86-64 processors without SSSE3: the four columns of
// a round side by side in one register per row, with every rotation made of
// two shifts. Shifts by one are additions, which run on more of the
// processor's vector units than shifts do.
#include "logging/seal/gimli_sponge.h"
#include "logging/seal/gimli_x86_core.h"

namespace logging::seal {
namespace {

using gimli_x86::ROUND_CONSTANT;

template <int N>
[[gnu::always_inline]] inline __m128i rotl(__m128i v) {
    return _mm_or_si128(_mm_slli_epi32(v, N), _mm_srli_epi32(v, 32 - N));
}

// One round; Kind is the round number mod 4, which decides the swap.
template <int Kind>
[[gnu::always_inline]] inline void round(__m128i& x, __m128i& y, __m128i& z, __m128i constant) {
    const __m128i a = rotl<24>(x);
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
        x = _mm_shuffle_epi32(new_x, _MM_SHUFFLE(2, 3, 0, 1)); // words 0<->1, 2<->3
    else if constexpr (Kind == 2)
        x = _mm_shuffle_epi32(new_x, _MM_SHUFFLE(1, 0, 3, 2)); // words 0<->2, 1<->3
    else
        x = new_x;
}

struct Sse2Rounds {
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

const GimliEngine gimli_sse2_engine =
    gimli_sponge::make_engine<gimli_x86::Core<Sse2Rounds>>("sse2");

} // namespace logging::seal
