// The sealer: recorded runs replayed byte for byte, the format's edge cases
// with real randomness, the retry after a failed key exchange, and the
// process-wide protect_text.
#include "logging/protect.h"
#include "logging/seal/log_data_crypto.h"
#include "logging/seal/random_source.h"
#include "logging/seal/secretbox.h"
#include "logging/seal/x25519.h"
#include "seal_opener.h"
#include "seal_vectors.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

namespace seal = logging::seal;
using namespace tarvik::test::seal_vectors;
using tarvik::test::open_sealed;

// Every protect.json run is one process run: a fresh state, the random source
// scripted with eph_sk (drawn while not ready) and one IV per sealed line.
TEST(ProtectReplayTest, RecordedRunsAreReproducedByteForByte) {
    const auto& runs = cases("protect", "runs");
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const auto& run = runs[r];
        SCOPED_TRACE("run #" + std::to_string(r));
        // One object serves all lines of the run, because the state set up by the first successful
        // exchange must carry over to the later lines.
        seal::LogDataCrypto crypto(run["recipient_pk"].as_string(), run["context"].as_string());
        ScriptedRandom random;
        std::vector<std::size_t> expected_draws;
        const auto& lines = run["lines"].items();
        for (std::size_t l = 0; l < lines.size(); ++l) {
            const auto& line = lines[l];
            SCOPED_TRACE("line #" + std::to_string(l));
            // Asked before every line and not just the first: while the exchange keeps failing,
            // each protect call tries it again and draws another secret key. A run with two sealed
            // lines expects the draws key, IV, IV.
            if (!crypto.ready()) {
                random.push(bytes(run["eph_sk"]));
                expected_draws.push_back(seal::KX_SECRET_KEY_BYTES);
            }
            // A null IV marks a line for which no IV is drawn, so none may be queued; it would be
            // left over or be handed to a later draw.
            if (!line["iv"].is_null()) {
                random.push(bytes(line["iv"]));
                expected_draws.push_back(seal::SECRETBOX_IV_BYTES);
            }
            EXPECT_EQ(crypto.protect(line["text"].as_string()), line["expected"].as_string());
        }
        // Matching output alone would not show surplus or missing draws. These checks require that
        // the script reported no error, that nothing queued is left, and that the draws had the
        // expected sizes in the expected order.
        EXPECT_EQ(random.error(), "");
        EXPECT_EQ(random.pending(), 0u);
        EXPECT_EQ(random.draws(), expected_draws);
    }
}

TEST(ProtectReplayTest, RecordedLinesOpenWithTheRecipientKey) {
    for (const auto& run : cases("protect", "runs")) {
        // Without a recorded secret key there is nothing to open the run's lines with.
        if (run["recipient_sk"].is_null())
            continue;
        const Bytes sk = bytes(run["recipient_sk"]);
        for (const auto& line : run["lines"].items()) {
            const auto opened =
                open_sealed(line["expected"].as_string(), sk.data(), run["context"].as_string());
            ASSERT_TRUE(opened.has_value()) << line["expected"].as_string();
            EXPECT_EQ(*opened, line["text"].as_string());
        }
    }
}

// A fresh recipient key pair, so these tests do not depend on any vector.
class ProtectFormTest : public ::testing::Test {
protected:
    ProtectFormTest() {
        // EXPECT and not ASSERT, because the fatal assertions return from the function and cannot
        // be used in a constructor.
        EXPECT_TRUE(seal::os_random_bytes(secret_key, sizeof secret_key));
        std::uint8_t pk[32];
        seal::x25519_scalarmult_base(pk, secret_key);
        public_key_hex = to_hex(pk, sizeof pk);
    }

    // Also true for an empty string, so callers have to check the length separately.
    static bool only_lower_hex(std::string_view s) {
        return s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
    }

    std::uint8_t secret_key[32];
    std::string public_key_hex;
    const std::string context = "tarvklog";
};

TEST_F(ProtectFormTest, LengthIsTwoNPlus142AndOnlyLowerHexFollowsThePrefix) {
    seal::LogDataCrypto crypto(public_key_hex, context);
    // The 142 fixed characters are the 6 of the prefix, 64 digits for the 32-byte packet and 72
    // digits for 36 further bytes; each text byte adds two. For n = 16 that makes 174.
    for (const std::size_t n : {0u, 1u, 15u, 16u, 17u, 100u, 1024u}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        std::string text(n, 'x');
        // 37 is odd, so the byte values repeat only after 256 steps, and the 1024-byte text
        // therefore contains all of them.
        for (std::size_t i = 0; i < n; ++i)
            text[i] = static_cast<char>(i * 37 + 1); // every byte value, NUL and high bytes too
        const std::string out = crypto.protect(text);
        EXPECT_EQ(out.size(), 2 * n + 142);
        // Fatal, because the substr(6) in the next check would throw on an output shorter than the
        // prefix.
        ASSERT_EQ(out.substr(0, 6), "[DATA]");
        EXPECT_TRUE(only_lower_hex(std::string_view(out).substr(6))) << out;
        const auto opened = open_sealed(out, secret_key, context);
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(*opened, text);
    }
}

TEST_F(ProtectFormTest, EmptyTextGives136Digits) {
    seal::LogDataCrypto crypto(public_key_hex, context);
    const std::string out = crypto.protect("");
    EXPECT_EQ(out.size(), 6u + 136u);
    EXPECT_EQ(out.substr(0, 6), "[DATA]");
    // open_sealed returns an optional, so comparing with an empty string tells a seal of empty
    // text from a refused one.
    EXPECT_EQ(open_sealed(out, secret_key, context), std::string());
    // An empty view without storage behind it seals the same way.
    const std::string from_null = crypto.protect(std::string_view());
    EXPECT_EQ(from_null.size(), 142u);
    EXPECT_EQ(open_sealed(from_null, secret_key, context), std::string());
}

TEST_F(ProtectFormTest, LinesOfARunShareThePacketAndDifferAfterIt) {
    seal::LogDataCrypto crypto(public_key_hex, context);
    const std::string a = crypto.protect("same text");
    const std::string b = crypto.protect("same text");
    // The first 70 characters are the prefix and the packet in hex. The packet comes from the
    // exchange, which runs once per object; the new IV of each line changes what follows, even for
    // equal texts.
    EXPECT_EQ(a.substr(0, 6 + 64), b.substr(0, 6 + 64));
    EXPECT_NE(a.substr(6 + 64), b.substr(6 + 64));
    EXPECT_EQ(open_sealed(a, secret_key, context), "same text");
    EXPECT_EQ(open_sealed(b, secret_key, context), "same text");
}

TEST_F(ProtectFormTest, TwoRunsUseDifferentPackets) {
    seal::LogDataCrypto first(public_key_hex, context);
    seal::LogDataCrypto second(public_key_hex, context);
    EXPECT_NE(first.protect("x").substr(0, 70), second.protect("x").substr(0, 70));
}

TEST_F(ProtectFormTest, OnlyTheRecipientWithTheRightContextOpens) {
    seal::LogDataCrypto crypto(public_key_hex, context);
    const std::string out = crypto.protect("secret value");
    std::uint8_t other_key[32];
    std::copy(std::begin(secret_key), std::end(secret_key), other_key);
    // Flips a bit that X25519 really uses. The low three bits of byte 0 and the top two of byte 31
    // are overwritten by clamping, so flipping one of those would leave an equivalent key that
    // still opens the seal.
    other_key[5] ^= 1;
    EXPECT_FALSE(open_sealed(out, other_key, context).has_value());
    // The other context has eight characters as well, so the refusal comes from its content and
    // not from its length.
    EXPECT_FALSE(open_sealed(out, secret_key, "tarvklox").has_value());
    EXPECT_EQ(open_sealed(out, secret_key, context), "secret value");
}

// The key exchange failing (here: no random bytes) drops the text and is
// tried again on the next line, which then seals normally.
TEST_F(ProtectFormTest, FailedExchangeIsRetriedOnTheNextLine) {
    seal::LogDataCrypto crypto(public_key_hex, context);
    std::atomic<int> calls{0};
    seal::set_random_source([&calls](std::uint8_t* out, std::size_t len) {
        // Only the first draw fails. The counter goes from 0 to 1 in the first protect call, then
        // to 3 in the second, which draws for the exchange and for the IV.
        return calls++ == 0 ? false : seal::os_random_bytes(out, len);
    });
    const std::string first = crypto.protect("lost");
    const std::string second = crypto.protect("kept");
    // The source is process-wide and its lambda refers to the local counter, so it must be removed
    // before this test returns.
    seal::set_random_source(nullptr);
    EXPECT_EQ(first, "[DATA SAVE FAILED]");
    EXPECT_TRUE(crypto.ready());
    EXPECT_EQ(calls.load(), 3); // refused exchange; then exchange and IV
    EXPECT_EQ(open_sealed(second, secret_key, context), "kept");
}

TEST_F(ProtectFormTest, RejectedOrMalformedKeysGiveSaveFailed) {
    const std::string zero(64, '0');
    const std::string small_order = "01" + std::string(62, '0');
    // The first two have the right length but are small-order points, whose all-zero shared secret
    // X25519 refuses. The others are one byte short, one byte long, and of the right length with a
    // digit that is not hex.
    for (const std::string& key : {zero, small_order, public_key_hex.substr(0, 62),
                                   public_key_hex + "00", "g" + public_key_hex.substr(1)}) {
        SCOPED_TRACE("key " + key);
        seal::LogDataCrypto crypto(key, context);
        EXPECT_EQ(crypto.protect("secret"), "[DATA SAVE FAILED]");
        // The second call shows that a failed exchange leaves no half-made state that a later line
        // could be sealed with.
        EXPECT_EQ(crypto.protect("secret"), "[DATA SAVE FAILED]");
        EXPECT_FALSE(crypto.ready());
    }
}

// protect_text seals to the build's key and context; with the development
// defaults, the development secret key (published with the vectors) opens it.
TEST(ProtectTextTest, SealsWithTheBuildSettings) {
    const seal::LogDataCrypto& settings = seal::process_log_data_crypto();
    EXPECT_EQ(settings.public_key_hex().size(), 64u);
    EXPECT_EQ(settings.context().size(), 8u);

    const std::string a = logging::protect_text("token 1234");
    const std::string b = logging::protect_text("");
    ASSERT_EQ(a.size(), 2 * 10 + 142u);
    ASSERT_EQ(b.size(), 142u);
    // Both calls go through the same process-wide state, so they share prefix and packet although
    // the texts differ.
    EXPECT_EQ(a.substr(0, 70), b.substr(0, 70));

    const auto& dev = cases("real_seals", "seals")[0];
    // The checks above hold for any configured key. Opening the seals needs the matching secret
    // key, which the vectors supply only for their own public key.
    if (settings.public_key_hex() != dev["recipient_pk"].as_string())
        GTEST_SKIP() << "built with a product key; its secret key is not available here";
    const Bytes sk = bytes(dev["recipient_sk"]);
    EXPECT_EQ(open_sealed(a, sk.data(), settings.context()), "token 1234");
    EXPECT_EQ(open_sealed(b, sk.data(), settings.context()), "");
}

} // namespace
