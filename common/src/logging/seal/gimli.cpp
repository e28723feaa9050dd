/*
 * Mixes a 48-byte state in place for the hash and the secretbox. gimli_permute() XORs in the tag,
 * loads twelve little-endian words, runs the rounds and stores the words back, so host byte order
 * does not matter. gimli_pad() closes a block and must be followed by a permutation.
 */
#include "logging/seal/gimli.h"

#include "logging/seal/bytes.h"

namespace logging::seal {
namespace {

inline std::uint32_t rotl(std::uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

void permute_words(std::uint32_t w[12]) {
    for (std::uint32_t round = 24; round > 0; --round) {
        for (int c = 0; c < 4; ++c) {
            const std::uint32_t x = rotl(w[c], 24);
            const std::uint32_t y = rotl(w[4 + c], 9);
            const std::uint32_t z = w[8 + c];
            w[8 + c] = x ^ (z << 1) ^ ((y & z) << 2);
            w[4 + c] = y ^ x ^ ((x | z) << 1);
            w[c] = z ^ y ^ ((x & y) << 3);
        }
        // round counts down, so this swap and the constant come at 24, 20, ... 4 and the swap
        // below at 22, 18, ... 2; odd rounds swap nothing.
        if ((round & 3) == 0) {
            std::uint32_t t = w[0];
            w[0] = w[1];
            w[1] = t;
            t = w[2];
            w[2] = w[3];
            w[3] = t;
            w[0] ^= 0x9e377900u ^ round;
        } else if ((round & 3) == 2) {
            std::uint32_t t = w[0];
            w[0] = w[2];
            w[2] = t;
            t = w[1];
            w[1] = w[3];
            w[3] = t;
        }
    }
}

} // namespace

void gimli_permute(std::uint8_t state[GIMLI_STATE_BYTES], GimliTag tag) {
    state[GIMLI_STATE_BYTES - 1] ^= static_cast<std::uint8_t>(tag);
    std::uint32_t w[12];
    for (int i = 0; i < 12; ++i)
        w[i] = load32_le(state + 4 * i);
    permute_words(w);
    for (int i = 0; i < 12; ++i)
        store32_le(state + 4 * i, w[i]);
}

void gimli_pad(std::uint8_t state[GIMLI_STATE_BYTES], std::size_t pos, std::uint8_t domain) {
    // With pos 15 both XORs hit byte 15: PAD_DOMAIN_XOF then gives 0x1f ^ 0x80 = 0x9f.
    state[pos] ^= static_cast<std::uint8_t>((domain << 1) | 1);
    state[GIMLI_RATE_BYTES - 1] ^= 0x80;
}

} // namespace logging::seal
