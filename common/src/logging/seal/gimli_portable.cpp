// The portable engine: the permutation on twelve 32-bit words, as the Gimli
// paper writes it. Processors without a vector engine of ours run it, and
// the tests hold every other engine to its bytes.
#include "logging/seal/bytes.h"
#include "logging/seal/gimli_sponge.h"

namespace logging::seal {
namespace {

// n must stay within 1..31, since a shift by 32 is undefined for a 32-bit word; the rounds below
// use 24 and 9.
inline std::uint32_t rotl(std::uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

struct PortableCore {
    struct State {
        std::uint32_t w[12];
    };
    struct Block {
        std::uint32_t w[4];
    };

    static State load(const std::uint8_t* s) {
        State st;
        for (int i = 0; i < 12; ++i)
            st.w[i] = load32_le(s + 4 * i);
        return st;
    }
    static void store(const State& st, std::uint8_t* s) {
        for (int i = 0; i < 12; ++i)
            store32_le(s + 4 * i, st.w[i]);
    }
    static Block load_block(const std::uint8_t* p) {
        return Block{{load32_le(p), load32_le(p + 4), load32_le(p + 8), load32_le(p + 12)}};
    }
    static void store_block(std::uint8_t* p, const Block& b) {
        for (int i = 0; i < 4; ++i)
            store32_le(p + 4 * i, b.w[i]);
    }
    // Words 0..3 are the rate that the sponge loops read and replace; words 4..11 change only
    // through xor_capacity and permute.
    static Block rate(const State& st) { return Block{{st.w[0], st.w[1], st.w[2], st.w[3]}}; }
    static void set_rate(State& st, const Block& b) {
        for (int i = 0; i < 4; ++i)
            st.w[i] = b.w[i];
    }
    static Block xor_blocks(const Block& a, const Block& b) {
        return Block{{a.w[0] ^ b.w[0], a.w[1] ^ b.w[1], a.w[2] ^ b.w[2], a.w[3] ^ b.w[3]}};
    }
    static void xor_capacity(State& st, const std::uint8_t* p) {
        for (int i = 0; i < 8; ++i)
            st.w[4 + i] ^= load32_le(p + 4 * i);
    }

    static void permute(State& st, std::uint8_t tag) {
        std::uint32_t* w = st.w;
        // Words are little-endian, so byte 47 is the top byte of word 11: tag 0x02 becomes
        // 0x02000000. The cast comes first because a tag of 0x80 or more would otherwise be
        // shifted into the sign bit of an int.
        w[11] ^= static_cast<std::uint32_t>(tag) << 24;
        // Counts down because the round number itself picks the swap and enters the constant.
        for (std::uint32_t round = 24; round > 0; --round) {
            for (int c = 0; c < 4; ++c) {
                // All three words of the column are copied before any is written, as each new word
                // depends on all the old ones.
                const std::uint32_t x = rotl(w[c], 24);
                const std::uint32_t y = rotl(w[4 + c], 9);
                const std::uint32_t z = w[8 + c];
                w[8 + c] = x ^ (z << 1) ^ ((y & z) << 2);
                w[4 + c] = y ^ x ^ ((x | z) << 1);
                w[c] = z ^ y ^ ((x & y) << 3);
            }
            // Rounds 24, 20, ..., 4.
            if ((round & 3) == 0) { // small swap, then the round constant
                std::uint32_t t = w[0];
                w[0] = w[1];
                w[1] = t;
                t = w[2];
                w[2] = w[3];
                w[3] = t;
                // The constant lands on the word that was w[1] before the swap. In round 24 it is
                // 0x9e377918.
                w[0] ^= 0x9e377900u ^ round;
            } else if ((round & 3) == 2) { // big swap
                // Rounds 22, 18, ..., 2; odd rounds leave the columns in place.
                std::uint32_t t = w[0];
                w[0] = w[2];
                w[2] = t;
                t = w[1];
                w[1] = w[3];
                w[3] = t;
            }
        }
    }
};

} // namespace

// Has external linkage despite const, through the extern declaration in gimli_engine.h.
const GimliEngine gimli_portable_engine = gimli_sponge::make_engine<PortableCore>("portable");

} // namespace logging::seal
