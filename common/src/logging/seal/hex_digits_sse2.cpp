// Sixteen bytes at a time with SSE2, which every x86-64 processor has: the
// high and low nibbles side by side, interleaved into digit order, and each
// becomes '0' + n, plus 39 more ('a' - '0' - 10) where n > 9.
#include "logging/seal/hex.h"

#include <emmintrin.h>

#include <cstring>

namespace logging::seal {
namespace {

// 32 digits for 16 bytes.
void digits_of_16(char* out, __m128i bytes) {
    const __m128i low_nibble = _mm_set1_epi8(0x0f);
    const __m128i hi = _mm_and_si128(_mm_srli_epi16(bytes, 4), low_nibble);
    const __m128i lo = _mm_and_si128(bytes, low_nibble);
    auto digits = [](__m128i n) {
        const __m128i over_9 =
            _mm_and_si128(_mm_cmpgt_epi8(n, _mm_set1_epi8(9)), _mm_set1_epi8(39));
        return _mm_add_epi8(_mm_add_epi8(n, _mm_set1_epi8('0')), over_9);
    };
    const __m128i h = digits(hi);
    const __m128i l = digits(lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(h, l));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi8(h, l));
}

} // namespace

void write_hex_digits(char* out, const std::uint8_t* bin, std::size_t bin_len) {
    std::size_t i = 0;
    for (; i + 16 <= bin_len; i += 16, out += 32)
        digits_of_16(out, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bin + i)));
    const std::size_t rest = bin_len - i;
    if (rest == 0)
        return;
    // The last few bytes through the same code, by way of a full block.
    std::uint8_t block[16] = {};
    std::memcpy(block, bin + i, rest);
    char digits[32];
    digits_of_16(digits, _mm_loadu_si128(reinterpret_cast<const __m128i*>(block)));
    std::memcpy(out, digits, 2 * rest);
}

} // namespace logging::seal
