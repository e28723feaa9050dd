// Secretbox and the N key exchange against the libhydrogen vectors, with the
// random draws injected exactly as the library made them.
#include "logging/seal/hash.h"
#include "logging/seal/kx.h"
#include "logging/seal/secretbox.h"
#include "logging/seal/x25519.h"
#include "seal_vectors.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

namespace seal = logging::seal;
using namespace tarvik::test::seal_vectors;

// The encryption draws exactly one 20-byte IV and nothing else; with the
// recorded IV the output is the library's byte for byte, and it opens again.
TEST(SecretboxTest, EncryptWithInjectedIvMatchesVectorsAndOpens) {
    const auto& vectors = cases("secretbox", "vectors");
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        const auto& v = vectors[i];
        SCOPED_TRACE(case_trace(i, v));
        const Bytes key = bytes(v["key"]);
        const Bytes msg = bytes(v["message"]);
        const std::uint64_t msg_id = v["msg_id"].as_u64();
        const std::string context = v["context"].as_string();

        // The box is the message plus a fixed header, so an empty message still gives
        // SECRETBOX_HEADER_BYTES bytes.
        Bytes c(msg.size() + seal::SECRETBOX_HEADER_BYTES);
        {
            // The inner block removes the scripted source before decryption, and its checks run
            // while the object is still alive.
            ScriptedRandom random;
            random.push(bytes(v["iv"]));
            ASSERT_TRUE(seal::secretbox_encrypt(c.data(), msg.data(), msg.size(), msg_id, context,
                                                key.data()));
            EXPECT_EQ(random.error(), "");
            EXPECT_EQ(random.pending(), 0u);
        }
        EXPECT_EQ(to_hex(c), v["ciphertext"].as_string());

        // Filled with 0xee so that a decrypt that reports success without writing the text is
        // caught.
        Bytes opened(msg.size(), 0xee);
        ASSERT_TRUE(seal::secretbox_decrypt(opened.data(), c.data(), c.size(), msg_id, context,
                                            key.data()));
        EXPECT_EQ(opened, msg);
    }
}

// Each reject case must return false and also leave zeros where the plaintext would go. The buffer
// starts as 0xee, so a decrypt that merely leaves it untouched fails as well.
TEST(SecretboxTest, DecryptRefusesAlteredInputsAndReleasesNoPlaintext) {
    const auto& rejects = cases("secretbox", "reject");
    for (std::size_t i = 0; i < rejects.size(); ++i) {
        const auto& v = rejects[i];
        SCOPED_TRACE(case_trace(i, v));
        const Bytes key = bytes(v["key"]);
        const Bytes c = bytes(v["ciphertext"]);
        // A ciphertext no longer than the header has no text; without this case the unsigned
        // subtraction would wrap to a huge size.
        const std::size_t len =
            c.size() > seal::SECRETBOX_HEADER_BYTES ? c.size() - seal::SECRETBOX_HEADER_BYTES : 0;
        // The extra byte keeps out.data() a real address when len is 0; it is not checked.
        Bytes out(len + 1, 0xee);
        EXPECT_FALSE(seal::secretbox_decrypt(out.data(), c.data(), c.size(), v["msg_id"].as_u64(),
                                             v["context"].as_string(), key.data()));
        for (std::size_t k = 0; k < len; ++k)
            ASSERT_EQ(out[k], 0) << "plaintext byte " << k << " released";
    }
}

TEST(SecretboxTest, FailedRandomDrawFailsTheEncryption) {
    ScriptedRandom random; // nothing queued: the draw is refused
    const std::uint8_t key[32] = {1};
    std::uint8_t c[seal::SECRETBOX_HEADER_BYTES + 3];
    EXPECT_FALSE(seal::secretbox_encrypt(c, reinterpret_cast<const std::uint8_t*>("abc"), 3, 0,
                                         "tarvklog", key));
    // One refused request of IV size shows that encryption gives up at once and does not retry.
    EXPECT_EQ(random.draws(), std::vector<std::size_t>{seal::SECRETBOX_IV_BYTES});
}

// Runs both sides of each vector: the initiator with its recorded ephemeral key, then the
// responder from the packet the initiator wrote. Cases with ok false must fail on the initiator
// side and stop there.
TEST(KxNTest, BothSidesMatchVectors) {
    const auto& vectors = cases("kx_n", "vectors");
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        const auto& v = vectors[i];
        SCOPED_TRACE(case_trace(i, v));
        const Bytes peer_pk = bytes(v["recipient_pk"]);
        const Bytes eph_sk = bytes(v["eph_sk"]);
        const bool ok = v["ok"].as_bool();

        seal::KxSessionKeys initiator;
        // A known pattern makes a write to the keys visible in the failing cases, where they must
        // stay as they were.
        std::fill(std::begin(initiator.rx), std::end(initiator.rx), std::uint8_t{0x33});
        std::fill(std::begin(initiator.tx), std::end(initiator.tx), std::uint8_t{0x33});
        const seal::KxSessionKeys before = initiator;
        std::uint8_t packet1[seal::KX_N_PACKET1_BYTES] = {};
        {
            // The psk vector shows that a psk does not change the keys, so
            // the exchange without one must give the same.
            ScriptedRandom random;
            random.push(eph_sk);
            EXPECT_EQ(seal::kx_n_1(initiator, packet1, peer_pk.data()), ok);
            EXPECT_EQ(random.error(), "");
            EXPECT_EQ(random.pending(), 0u);
        }
        // packet1 is the ephemeral public key, written even when the
        // exchange then fails.
        std::uint8_t eph_pk[32];
        seal::x25519_scalarmult_base(eph_pk, eph_sk.data());
        EXPECT_EQ(to_hex(packet1, sizeof packet1), to_hex(eph_pk, sizeof eph_pk));
        // A failed exchange leaves no shared secret to check, so the remaining fields are read
        // only for cases that succeed.
        if (!ok) {
            EXPECT_EQ(to_hex(initiator.rx, 32), to_hex(before.rx, 32));
            EXPECT_EQ(to_hex(initiator.tx, 32), to_hex(before.tx, 32));
            continue;
        }
        EXPECT_EQ(to_hex(packet1, sizeof packet1), v["packet1"].as_string());

        // The intermediate values, so a mismatch shows which step is wrong.
        std::uint8_t dh[32];
        ASSERT_TRUE(seal::x25519_scalarmult(dh, eph_sk.data(), peer_pk.data()));
        EXPECT_EQ(to_hex(dh, 32), v["dh"].as_string());
        const std::uint8_t zero_key[32] = {};
        std::uint8_t t[64];
        // The hash gives 64 bytes; the first 32 are compared with the recorded ck.
        ASSERT_TRUE(seal::hash(t, sizeof t, dh, sizeof dh, "kdf_ck_k", zero_key));
        EXPECT_EQ(to_hex(t, 32), v["ck"].as_string());

        EXPECT_EQ(to_hex(initiator.rx, 32), v["initiator_rx"].as_string());
        EXPECT_EQ(to_hex(initiator.tx, 32), v["initiator_tx"].as_string());

        // Confirms that the recorded key pair belongs together before the responder relies on its
        // secret half.
        const Bytes recipient_sk = bytes(v["recipient_sk"]);
        std::uint8_t derived_pk[32];
        seal::x25519_scalarmult_base(derived_pk, recipient_sk.data());
        EXPECT_EQ(to_hex(derived_pk, 32), v["recipient_pk"].as_string());

        seal::KxSessionKeys responder;
        ASSERT_TRUE(seal::kx_n_2(responder, packet1, recipient_sk.data()));
        EXPECT_EQ(to_hex(responder.rx, 32), v["responder_rx"].as_string());
        EXPECT_EQ(to_hex(responder.tx, 32), v["responder_tx"].as_string());
    }
}

TEST(KxNTest, FailedRandomDrawFailsTheExchange) {
    ScriptedRandom random;
    seal::KxSessionKeys keys{};
    std::uint8_t packet1[32];
    // Indexing [0] is in range because cases throws on an empty list.
    const Bytes pk = bytes(cases("kx_n", "vectors")[0]["recipient_pk"]);
    EXPECT_FALSE(seal::kx_n_1(keys, packet1, pk.data()));
    // The ephemeral secret key is the one draw requested, and its refusal ends the exchange.
    EXPECT_EQ(random.draws(), std::vector<std::size_t>{seal::KX_SECRET_KEY_BYTES});
}

TEST(KxNTest, ResponderRefusesSmallOrderPacket) {
    const Bytes sk = bytes(cases("kx_n", "vectors")[0]["recipient_sk"]);
    seal::KxSessionKeys keys{};
    // Read little-endian, these are the points with u = 0 and u = 1. Both have small order, so
    // X25519 yields zero for any secret key and the session keys would be known to anyone.
    const std::uint8_t zero[32] = {};
    std::uint8_t one[32] = {1};
    EXPECT_FALSE(seal::kx_n_2(keys, zero, sk.data()));
    EXPECT_FALSE(seal::kx_n_2(keys, one, sk.data()));
}

} // namespace
