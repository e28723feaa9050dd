// Every Gimli engine this processor runs against the vectors and against the
// portable engine, loop by loop: a vector engine that is wrong only for some
// tags, some block counts, unaligned buffers or in-place use fails here, by
// name, rather than somewhere inside a seal.
#include "logging/seal/gimli.h"
#include "logging/seal/gimli_engine.h"
#include "logging/seal/secretbox.h"
#include "seal_vectors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

namespace seal = logging::seal;
using namespace tarvik::test::seal_vectors;

// The parameter is a pointer to an engine, so every test below runs once per supported engine. The
// portable engine serves as the reference and, where it is in that list, is also compared with
// itself.
class GimliEngineTest : public ::testing::TestWithParam<const seal::GimliEngine*> {
protected:
    const seal::GimliEngine& engine() const { return *GetParam(); }
    static const seal::GimliEngine& reference() { return seal::gimli_portable_engine; }
};

TEST_P(GimliEngineTest, PermutationMatchesVectors) {
    const auto& vectors = cases("gimli", "vectors");
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        const auto& v = vectors[i];
        SCOPED_TRACE(case_trace(i, v));
        Bytes state = bytes(v["in"]);
        // permute takes a bare pointer and works in place, so a vector of the wrong size must stop
        // the test before the call.
        ASSERT_EQ(state.size(), seal::GIMLI_STATE_BYTES);
        engine().permute(state.data(), static_cast<std::uint8_t>(v["tag"].as_u64()));
        EXPECT_EQ(to_hex(state), v["out"].as_string());
    }
}

// Random states, inputs, tags and block counts (0 to 5), with the state and
// the data at odd addresses; each loop must leave the portable engine's
// state and output.
TEST_P(GimliEngineTest, LoopsGiveThePortableEnginesBytes) {
    // The seed is fixed and the standard defines this generator's output, so a failing round
    // number can be reproduced on another machine. Adding or moving a draw changes the data of
    // everything after it.
    std::mt19937 rng(20261221);
    auto fill = [&rng](std::uint8_t* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            p[i] = static_cast<std::uint8_t>(rng());
    };
    constexpr std::size_t MAX_BLOCKS = 5;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The remainder of a division by 6 gives 0 to 5. With 0 blocks len is 0, and only the
        // states are compared.
        const std::size_t blocks = static_cast<std::size_t>(rng() % (MAX_BLOCKS + 1));
        const std::uint8_t tag = static_cast<std::uint8_t>(rng());
        const std::size_t len = blocks * seal::GIMLI_RATE_BYTES;
        // Kept unchanged for the whole round, so that each operation starts from the same state.
        std::uint8_t start[seal::GIMLI_STATE_BYTES];
        std::uint8_t input[MAX_BLOCKS * 16 + 1];
        std::uint8_t capacity_in[32];
        fill(start, sizeof start);
        fill(input + 1, len);
        fill(capacity_in, sizeof capacity_in);

        // [1..48] of each buffer: odd addresses.
        std::uint8_t ours[seal::GIMLI_STATE_BYTES + 1], theirs[seal::GIMLI_STATE_BYTES + 1];
        // Zeroed so that steps which write no output, such as permute and absorb, still compare
        // defined and equal bytes.
        std::uint8_t out_ours[MAX_BLOCKS * 16 + 1] = {}, out_theirs[MAX_BLOCKS * 16 + 1] = {};
        // Restores the two states only. The output buffers keep what the last step left, which the
        // in-place decryption below depends on.
        auto reset = [&] {
            std::memcpy(ours + 1, start, sizeof start);
            std::memcpy(theirs + 1, start, sizeof start);
        };
        // Compares as hex so that a failure prints both values, with the operation's name beside
        // them.
        auto expect_same = [&](const char* what) {
            EXPECT_EQ(to_hex(ours + 1, seal::GIMLI_STATE_BYTES),
                      to_hex(theirs + 1, seal::GIMLI_STATE_BYTES))
                << what;
            EXPECT_EQ(to_hex(out_ours + 1, len), to_hex(out_theirs + 1, len)) << what;
        };

        reset();
        engine().permute(ours + 1, tag);
        reference().permute(theirs + 1, tag);
        expect_same("permute");

        reset();
        engine().absorb(ours + 1, input + 1, blocks, tag);
        reference().absorb(theirs + 1, input + 1, blocks, tag);
        expect_same("absorb");

        reset();
        engine().encrypt(ours + 1, out_ours + 1, input + 1, blocks, tag);
        reference().encrypt(theirs + 1, out_theirs + 1, input + 1, blocks, tag);
        expect_same("encrypt");

        // Decrypting the ciphertext from the same start gives the input
        // back and the same state as the encryption.
        std::uint8_t after_encrypt[seal::GIMLI_STATE_BYTES];
        // Has to be saved before the reset, which overwrites the state the encryption left.
        std::memcpy(after_encrypt, ours + 1, sizeof after_encrypt);
        std::uint8_t ciphertext[MAX_BLOCKS * 16 + 1];
        // The ciphertext needs its own copy because the decryption below writes to out_ours, where
        // it now stands.
        std::memcpy(ciphertext + 1, out_ours + 1, len);
        reset();
        engine().decrypt(ours + 1, out_ours + 1, ciphertext + 1, blocks, tag);
        reference().decrypt(theirs + 1, out_theirs + 1, ciphertext + 1, blocks, tag);
        expect_same("decrypt");
        EXPECT_EQ(to_hex(out_ours + 1, len), to_hex(input + 1, len));
        // Both directions must end in the same state, since any block processed afterwards
        // continues from it.
        EXPECT_EQ(to_hex(ours + 1, sizeof after_encrypt),
                  to_hex(after_encrypt, sizeof after_encrypt));

        // In place: out is in.
        reset();
        std::memcpy(out_ours + 1, input + 1, len);
        std::memcpy(out_theirs + 1, input + 1, len);
        engine().encrypt(ours + 1, out_ours + 1, out_ours + 1, blocks, tag);
        reference().encrypt(theirs + 1, out_theirs + 1, out_theirs + 1, blocks, tag);
        expect_same("encrypt in place");
        reset();
        // The input is not reloaded: out_ours still holds the ciphertext just made in place, and
        // decrypting it there must bring the original input back.
        engine().decrypt(ours + 1, out_ours + 1, out_ours + 1, blocks, tag);
        reference().decrypt(theirs + 1, out_theirs + 1, out_theirs + 1, blocks, tag);
        expect_same("decrypt in place");
        EXPECT_EQ(to_hex(out_ours + 1, len), to_hex(input + 1, len));

        reset();
        engine().squeeze(ours + 1, out_ours + 1, blocks, tag);
        reference().squeeze(theirs + 1, out_theirs + 1, blocks, tag);
        expect_same("squeeze");

        reset();
        // Takes no block count: it reads the fixed 32 bytes of capacity_in, independently of
        // blocks.
        engine().absorb_capacity(ours + 1, capacity_in, tag);
        reference().absorb_capacity(theirs + 1, capacity_in, tag);
        expect_same("absorb_capacity");
    }
}

// The secretbox vectors with the engine in use for the whole seal.
TEST_P(GimliEngineTest, SealsTheSecretboxVectorsByteForByte) {
    // The secretbox calls take no engine argument, so the engine under test is put in use before
    // them.
    const seal::GimliEngine* previous = seal::use_gimli_engine(GetParam());
    const auto& vectors = cases("secretbox", "vectors");
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        const auto& v = vectors[i];
        SCOPED_TRACE(case_trace(i, v));
        const Bytes key = bytes(v["key"]);
        const Bytes msg = bytes(v["message"]);
        const Bytes iv = bytes(v["iv"]);
        seal::SecretboxKey box_key;
        ASSERT_TRUE(box_key.set(v["context"].as_string(), key.data()));
        Bytes c(msg.size() + seal::SECRETBOX_HEADER_BYTES);
        // The vector's own iv replaces a random one, which is what makes the ciphertext repeatable
        // and comparable byte for byte.
        ASSERT_TRUE(seal::secretbox_encrypt_with_iv(c.data(), msg.data(), msg.size(),
                                                    v["msg_id"].as_u64(), box_key, iv.data()));
        EXPECT_EQ(to_hex(c), v["ciphertext"].as_string());
        // Filled with a pattern first, so that a decryption which reports success without writing
        // does not leave plausible zeros.
        Bytes opened(msg.size(), 0xee);
        EXPECT_TRUE(seal::secretbox_decrypt(opened.data(), c.data(), c.size(), v["msg_id"].as_u64(),
                                            box_key));
        EXPECT_EQ(opened, msg);
    }
    seal::use_gimli_engine(previous);
}

// The result becomes part of the test's name, so each engine's name must be unique and hold only
// letters, digits and underscores.
std::string engine_name(const ::testing::TestParamInfo<const seal::GimliEngine*>& info) {
    return info.param->name;
}

INSTANTIATE_TEST_SUITE_P(Engines, GimliEngineTest,
                         ::testing::ValuesIn(seal::gimli_supported_engines()), engine_name);

} // namespace
