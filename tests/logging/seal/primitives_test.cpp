// Gimli, hash, key derivation, X25519 and hex against the vectors made with
// libhydrogen: each suite checks one layer, so a mismatch names the layer.
#include "logging/seal/gimli.h"
#include "logging/seal/hash.h"
#include "logging/seal/hex.h"
#include "logging/seal/x25519.h"
#include "seal_vectors.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

namespace seal = logging::seal;
using namespace tarvik::test::seal_vectors;

// Turns a JSON null into a null pointer, the unkeyed case, and otherwise decodes the key into
// storage. The pointer returned points into storage, so the caller must keep it alive and
// unchanged while the key is in use.
const std::uint8_t* key_or_null(const tarvik::test::JsonValue& v, Bytes& storage) {
    if (v.is_null())
        return nullptr;
    storage = bytes(v);
    return storage.data();
}

TEST(GimliTest, PermutationWithTagMatchesVectors) {
    const auto& vectors = cases("gimli", "vectors");
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        const auto& v = vectors[i];
        SCOPED_TRACE(case_trace(i, v));
        Bytes state = bytes(v["in"]);
        ASSERT_EQ(state.size(), seal::GIMLI_STATE_BYTES);
        // The permutation overwrites state, so the comparison below reads the result from the same
        // buffer. The tag comes from the vector as a number, hence the cast.
        seal::gimli_permute(state.data(), static_cast<seal::GimliTag>(v["tag"].as_u64()));
        EXPECT_EQ(to_hex(state), v["out"].as_string());
    }
}

TEST(HashTest, OneShotMatchesVectors) {
    const auto& vectors = cases("hash", "vectors");
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        const auto& v = vectors[i];
        SCOPED_TRACE(case_trace(i, v));
        Bytes key_storage;
        const std::uint8_t* key = key_or_null(v["key"], key_storage);
        const Bytes msg = bytes(v["message"]);
        // The digest length comes from the vector and is passed to hash, so various lengths can be
        // covered by the same loop.
        Bytes out(v["out_len"].as_u64());
        ASSERT_TRUE(seal::hash(out.data(), out.size(), msg.data(), msg.size(),
                               v["context"].as_string(), key));
        EXPECT_EQ(to_hex(out), v["digest"].as_string());
    }
}

// Block boundaries are where an absorb goes wrong: feed every vector message
// in chunks of 1, 7, 16 and 33 bytes.
TEST(HashTest, ChunkedUpdatesGiveTheOneShotDigest) {
    const auto& vectors = cases("hash", "vectors");
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        const auto& v = vectors[i];
        SCOPED_TRACE(case_trace(i, v));
        Bytes key_storage;
        const std::uint8_t* key = key_or_null(v["key"], key_storage);
        const Bytes msg = bytes(v["message"]);
        // A 40-byte message, for example, goes in as 16, 16 and 8 bytes, or as 33 and 7. Sizes 7
        // and 33 also make an update start in the middle of a 16-byte block.
        for (const std::size_t chunk : {1u, 7u, 16u, 33u}) {
            // A fresh state for each chunk size, since finish ends the previous one.
            seal::HashState st;
            ASSERT_TRUE(st.init(v["context"].as_string(), key));
            // An empty message makes no update call at all, so init followed directly by finish
            // must give the digest of the empty message.
            for (std::size_t off = 0; off < msg.size(); off += chunk)
                st.update(msg.data() + off, std::min(chunk, msg.size() - off));
            Bytes out(v["out_len"].as_u64());
            ASSERT_TRUE(st.finish(out.data(), out.size()));
            EXPECT_EQ(to_hex(out), v["digest"].as_string()) << "chunk " << chunk;
        }
    }
}

TEST(HashTest, RefusesBadLengthsAndContexts) {
    // One byte more than the largest digest, so that even the refused oversized request names a
    // length the buffer really has.
    std::uint8_t out[seal::HASH_MAX_BYTES + 1];
    const std::uint8_t msg[1] = {0x8e};
    EXPECT_FALSE(seal::hash(out, 15, msg, 1, "tarvklog", nullptr));
    EXPECT_FALSE(seal::hash(out, 0, msg, 1, "tarvklog", nullptr));
    EXPECT_FALSE(seal::hash(out, seal::HASH_MAX_BYTES + 1, msg, 1, "tarvklog", nullptr));
    // The accepted call shows that the refusals around it come from the one value changed: a
    // length of 15, 0 or one over the maximum, or a context of 7 or 9 characters instead of 8.
    EXPECT_TRUE(seal::hash(out, seal::HASH_MAX_BYTES, msg, 1, "tarvklog", nullptr));
    EXPECT_FALSE(seal::hash(out, 32, msg, 1, "tarvklo", nullptr));
    EXPECT_FALSE(seal::hash(out, 32, msg, 1, "tarvklogs", nullptr));
}

TEST(KdfTest, DerivedSubkeysMatchVectors) {
    const auto& vectors = cases("kdf", "vectors");
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        const auto& v = vectors[i];
        SCOPED_TRACE(case_trace(i, v));
        const Bytes key = bytes(v["key"]);
        Bytes out(v["subkey_len"].as_u64());
        // The subkey's length and id are both read from the vector; as_u64 keeps the id exact up
        // to the full 64 bits.
        ASSERT_TRUE(seal::kdf_derive_from_key(out.data(), out.size(), v["subkey_id"].as_u64(),
                                              v["context"].as_string(), key.data()));
        EXPECT_EQ(to_hex(out), v["subkey"].as_string());
    }
}

TEST(X25519Test, ScalarmultBaseMatchesVectors) {
    const auto& vectors = cases("x25519", "scalarmult_base");
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        const auto& v = vectors[i];
        SCOPED_TRACE(case_trace(i, v));
        // The base-point function returns no status, so a vector that expects a refusal could not
        // be checked here and stops the test.
        ASSERT_TRUE(v["ok"].as_bool());
        const Bytes scalar = bytes(v["scalar"]);
        std::uint8_t out[seal::X25519_BYTES];
        seal::x25519_scalarmult_base(out, scalar.data());
        EXPECT_EQ(to_hex(out, sizeof out), v["result"].as_string());
    }
}

// Includes u with bit 255 set (kept, not masked), non-canonical u, and the
// small-order inputs whose all-zero result is refused.
TEST(X25519Test, ScalarmultMatchesVectorsIncludingRejections) {
    const auto& vectors = cases("x25519", "scalarmult");
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        const auto& v = vectors[i];
        SCOPED_TRACE(case_trace(i, v));
        const Bytes scalar = bytes(v["scalar"]);
        const Bytes u = bytes(v["u"]);
        std::uint8_t out[seal::X25519_BYTES];
        // The pattern shows whether the function wrote its output. The result is compared for
        // refused inputs as well, so leaving the buffer untouched there would fail.
        std::fill(std::begin(out), std::end(out), std::uint8_t{0xaa});
        EXPECT_EQ(seal::x25519_scalarmult(out, scalar.data(), u.data()), v["ok"].as_bool());
        EXPECT_EQ(to_hex(out, sizeof out), v["result"].as_string());
    }
}

// Diffie-Hellman agreement on keys no vector covers: both sides of many
// random pairs reach the same secret.
TEST(X25519Test, BothSidesAgreeOnRandomKeys) {
    // Fixed starting keys make all 20 rounds repeatable: a failing round number always refers to
    // the same pair.
    Bytes a = from_hex("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    Bytes b = from_hex("fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210");
    for (int round = 0; round < 20; ++round) {
        std::uint8_t pa[32], pb[32], sa[32], sb[32];
        seal::x25519_scalarmult_base(pa, a.data());
        seal::x25519_scalarmult_base(pb, b.data());
        // Each side combines its own secret with the other's public value: a with pb, then b with
        // pa. Swapping only one of the arguments would no longer be an exchange.
        ASSERT_TRUE(seal::x25519_scalarmult(sa, a.data(), pb));
        ASSERT_TRUE(seal::x25519_scalarmult(sb, b.data(), pa));
        EXPECT_EQ(to_hex(sa, 32), to_hex(sb, 32)) << "round " << round;
        // Next pair: derived from this round's outputs.
        std::copy(sa, sa + 32, a.begin());
        std::copy(pa, pa + 32, b.begin());
    }
}

TEST(HexTest, Hex2binMatchesVectors) {
    const auto& vectors = cases("hex", "hex2bin");
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        const auto& v = vectors[i];
        SCOPED_TRACE(case_trace(i, v) + " hex \"" + v["hex"].as_string() + "\"");
        const std::size_t maxlen = v["bin_maxlen"].as_u64();
        // The extra byte also keeps the buffer non-empty when the limit is 0, so bin[maxlen] below
        // can be read in every case.
        Bytes bin(maxlen + 1, 0x5a); // one guard byte past the limit
        // A negative result means the text was refused; otherwise it is the number of bytes
        // written. That is why the expected value is read as a signed number.
        const long result = seal::hex2bin(bin.data(), maxlen, v["hex"].as_string());
        EXPECT_EQ(result, v["result"].as_i64());
        EXPECT_EQ(bin[maxlen], 0x5a) << "wrote past bin_maxlen";
        // After a refusal only the guard byte is checked; what the function leaves inside the
        // limit is not tested.
        if (result >= 0) {
            EXPECT_EQ(to_hex(bin.data(), static_cast<std::size_t>(result)), v["bin"].as_string());
            // A short result leaves the rest of the buffer alone.
            for (std::size_t k = static_cast<std::size_t>(result); k < maxlen; ++k)
                EXPECT_EQ(bin[k], 0x5a);
        }
    }
}

TEST(HexTest, Bin2hexMatchesVectors) {
    const auto& vectors = cases("hex", "bin2hex");
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        const auto& v = vectors[i];
        SCOPED_TRACE(case_trace(i, v));
        const Bytes bin = bytes(v["bin"]);
        EXPECT_EQ(seal::bin2hex(bin.data(), bin.size()), v["hex"].as_string());
        // Starts with text already in the string, to show that the digits are added after it and
        // do not replace it.
        std::string appended = "[DATA]";
        seal::append_bin2hex(appended, bin.data(), bin.size());
        EXPECT_EQ(appended, "[DATA]" + v["hex"].as_string());
    }
}

// Both digit writers (the one this build uses and the portable one) against
// the byte-at-a-time definition: every byte value, every length up to 70 so
// that each chunk size's remainder occurs, and nothing written past the end.
TEST(HexTest, DigitWritersGiveTheDigitsOfEveryByteAndNothingMore) {
    // Leaves room for the furthest read below: offset n + 200 with n = 70 ends at byte 340 of 396.
    Bytes all(256 + 2 * 70);
    // 167 is odd, so the first 256 entries run through every byte value once, in a scattered
    // order: 3, 170, 81 and so on. Neighbouring digits differ, which makes swapped bytes show up.
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<std::uint8_t>(i * 167 + 3);
    // The plain definition to compare with: high four bits first, then the low four, in lower
    // case. Byte 3 gives "03" and byte 170 gives "aa".
    auto expected = [](const std::uint8_t* p, std::size_t n) {
        static const char digits[] = "0123456789abcdef";
        std::string s;
        for (std::size_t i = 0; i < n; ++i) {
            s += digits[p[i] >> 4];
            s += digits[p[i] & 15];
        }
        return s;
    };
    using Writer = void (*)(char*, const std::uint8_t*, std::size_t);
    const std::pair<const char*, Writer> writers[] = {
        {"write_hex_digits", seal::write_hex_digits},
        {"write_hex_digits_portable", seal::write_hex_digits_portable}};
    for (const auto& [name, write] : writers) {
        SCOPED_TRACE(name);
        for (std::size_t n = 0; n <= 70; ++n) {
            // Moves the source so that the same length is read from different alignments and
            // different data; the third offset changes with n.
            for (const std::size_t offset : {std::size_t{0}, std::size_t{1}, n + 200}) {
                // One mark before the digits and two after. For n = 2 that is 7 characters, "#",
                // four digits and "##". A writer that added a terminating NUL would overwrite the
                // first mark after the digits.
                std::string out(2 * n + 3, '#');
                write(&out[1], all.data() + offset, n);
                EXPECT_EQ(out, "#" + expected(all.data() + offset, n) + "##")
                    << "n " << n << " offset " << offset;
            }
        }
        // One run over all 396 bytes, giving 792 digits, covers every byte value and a length far
        // beyond the short ones above.
        std::string whole(2 * all.size(), '\0');
        write(whole.data(), all.data(), all.size());
        EXPECT_EQ(whole, expected(all.data(), all.size()));
    }
}

} // namespace
