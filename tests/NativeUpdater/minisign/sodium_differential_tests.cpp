// Our Ed25519 and BLAKE2b against Debian's libsodium, the reference the
// verification must agree with (native build only): signatures libsodium
// makes must verify, and every mutated signature, key or message must get
// the verdict crypto_sign_verify_detached gives it.
#include "byte_text.h"

#include "minisign/blake2b.h"
#include "minisign/ed25519.h"
#include "minisign/minisign.h"

#include "child_process.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

namespace {

namespace ed25519 = tarvik::minisign::ed25519;
using tarvik::minisign::blake2b;
using tarvik::test::from_hex;

class Sodium : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GE(sodium_init(), 0); }

    std::vector<std::uint8_t> random_bytes(std::size_t n) {
        std::vector<std::uint8_t> out(n);
        for (auto& b : out) {
            b = static_cast<std::uint8_t>(rng());
        }
        return out;
    }

    std::mt19937_64 rng{20261221};
};

bool sodium_verdict(const ed25519::signature& sig, const std::vector<std::uint8_t>& message,
                    const ed25519::public_key& key) {
    return crypto_sign_verify_detached(sig.data(), message.data(), message.size(), key.data()) == 0;
}

bool our_verdict(const ed25519::signature& sig, const std::vector<std::uint8_t>& message,
                 const ed25519::public_key& key) {
    return ed25519::verify(sig, message.data(), message.size(), key);
}

// The signing challenge k = SHA-512(R || A || M) mod L, by libsodium's
// primitives, for signatures made by hand around a chosen R.
void challenge(const std::uint8_t* r_point, const ed25519::public_key& key,
               const std::vector<std::uint8_t>& message, std::uint8_t (&k)[32]) {
    crypto_hash_sha512_state hs;
    crypto_hash_sha512_init(&hs);
    crypto_hash_sha512_update(&hs, r_point, 32);
    crypto_hash_sha512_update(&hs, key.data(), 32);
    crypto_hash_sha512_update(&hs, message.data(), message.size());
    std::uint8_t k_wide[64];
    crypto_hash_sha512_final(&hs, k_wide);
    crypto_core_ed25519_scalar_reduce(k, k_wide);
}

TEST_F(Sodium, SignaturesFromLibsodiumVerify) {
    for (int i = 0; i < 200; ++i) {
        ed25519::public_key key;
        std::uint8_t secret[crypto_sign_SECRETKEYBYTES];
        crypto_sign_keypair(key.data(), secret);
        const auto message = random_bytes(rng() % 2000);
        ed25519::signature sig;
        crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), secret);
        ASSERT_TRUE(our_verdict(sig, message, key)) << "message of " << message.size() << " bytes";

        // In random pieces, as a file is read.
        ed25519::verifier pieces(sig, key);
        for (std::size_t at = 0; at < message.size();) {
            const std::size_t n = std::min<std::size_t>(rng() % 300, message.size() - at);
            pieces.update(message.data() + at, n);
            at += n;
        }
        EXPECT_TRUE(pieces.final());
    }
}

// The encodings that sit on the edges of libsodium's checks.
const char* const EDGE_POINTS[] = {
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0100000000000000000000000000000000000000000000000000000000000000",
    "0100000000000000000000000000000000000000000000000000000000000080",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
    "efffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "f6ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
};

TEST_F(Sodium, MutatedSignaturesGetLibsodiumsVerdict) {
    const auto order = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    int agreed_accepts = 0;
    for (int i = 0; i < 3000; ++i) {
        ed25519::public_key key;
        std::uint8_t secret[crypto_sign_SECRETKEYBYTES];
        crypto_sign_keypair(key.data(), secret);
        auto message = random_bytes(rng() % 200);
        ed25519::signature sig;
        crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), secret);

        const int kind = static_cast<int>(rng() % 9);
        switch (kind) {
        case 0: // one bit of the signature
            sig[rng() % 64] ^= static_cast<std::uint8_t>(1 << (rng() % 8));
            break;
        case 1: // one bit of the key
            key[rng() % 32] ^= static_cast<std::uint8_t>(1 << (rng() % 8));
            break;
        case 2: // one bit of the message, or one byte more or less
            if (!message.empty() && rng() % 2 == 0) {
                message[rng() % message.size()] ^= 1;
            } else if (!message.empty() && rng() % 2 == 0) {
                message.pop_back();
            } else {
                message.push_back(0);
            }
            break;
        case 3: { // S + k L while it fits in 256 bits
            const int times = 1 + static_cast<int>(rng() % 15);
            for (int t = 0; t < times; ++t) {
                unsigned carry = 0;
                for (int b = 0; b < 32; ++b) {
                    const unsigned sum = sig[32 + b] + order[b] + carry;
                    sig[32 + b] = static_cast<std::uint8_t>(sum);
                    carry = sum >> 8;
                }
            }
            break;
        }
        case 4: { // R or A an edge encoding
            const auto p = from_hex(EDGE_POINTS[rng() % std::size(EDGE_POINTS)]);
            std::copy(p.begin(), p.end(), rng() % 2 ? sig.begin() : key.begin());
            break;
        }
        case 5: { // a random R, S or A
            const auto r = random_bytes(32);
            const int which = static_cast<int>(rng() % 3);
            std::copy(r.begin(), r.end(),
                      which == 0   ? sig.begin()
                      : which == 1 ? sig.begin() + 32
                                   : key.begin());
            break;
        }
        case 6: // the top bits of S
            sig[63] |= static_cast<std::uint8_t>(0x10 << (rng() % 4));
            break;
        case 7: // the sign bit of R or A
            (rng() % 2 ? sig[31] : key[31]) ^= 0x80;
            break;
        default: // unchanged
            break;
        }
        const bool theirs = sodium_verdict(sig, message, key);
        ASSERT_EQ(our_verdict(sig, message, key), theirs)
            << "mutation " << kind << " key " << tarvik::test::to_hex(key) << " signature "
            << tarvik::test::to_hex(sig) << " message " << tarvik::test::to_hex(message);
        agreed_accepts += theirs;
    }
    EXPECT_GT(agreed_accepts, 0); // the unchanged ones
}

// Keys with a small-order part are not on libsodium's blacklist: it accepts
// a signature for A + T (T of order 8) when 8 divides k, since [k]T vanishes
// in the equation checked without the cofactor. Such signatures are made
// here by hand from libsodium's scalar and point operations.
TEST_F(Sodium, KeysWithATorsionPartGetLibsodiumsVerdict) {
    const auto torsion =
        from_hex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05");
    int accepted = 0;
    int refused = 0;
    for (int i = 0; i < 200 && (accepted < 8 || refused < 8); ++i) {
        std::uint8_t seed[32];
        randombytes_buf(seed, sizeof seed);
        std::uint8_t h[64];
        crypto_hash_sha512(h, seed, sizeof seed);
        h[0] &= 248;
        h[31] &= 127;
        h[31] |= 64;
        std::uint8_t wide[64] = {};
        std::memcpy(wide, h, 32);
        std::uint8_t a[32];
        crypto_core_ed25519_scalar_reduce(a, wide);
        std::uint8_t big_a[32];
        ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(big_a, a), 0);
        ed25519::public_key key;
        ASSERT_EQ(crypto_core_ed25519_add(key.data(), big_a, torsion.data()), 0);

        const auto message = random_bytes(1 + rng() % 64);
        std::uint8_t r[32];
        crypto_core_ed25519_scalar_random(r);
        ed25519::signature sig;
        ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(sig.data(), r), 0);
        std::uint8_t k[32];
        challenge(sig.data(), key, message, k);
        std::uint8_t ka[32];
        crypto_core_ed25519_scalar_mul(ka, k, a);
        crypto_core_ed25519_scalar_add(sig.data() + 32, r, ka);

        const bool theirs = sodium_verdict(sig, message, key);
        EXPECT_EQ(theirs, (k[0] & 7) == 0);
        ASSERT_EQ(our_verdict(sig, message, key), theirs) << "k mod 8 = " << (k[0] & 7);
        (theirs ? accepted : refused) += 1;
    }
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 0);
}

// Two signatures that hold in the verification equation, made possible only
// by a small-order point: each of the two blacklist checks must refuse one
// on its own, as libsodium does.
TEST_F(Sodium, SmallOrderPointsCannotStandInForKeysOrCommitments) {
    const auto identity =
        from_hex("0100000000000000000000000000000000000000000000000000000000000000");
    const std::vector<std::uint8_t> message = {'u', 'p', 'd', 'a', 't', 'e'};
    for (int i = 0; i < 20; ++i) {
        // A is the neutral element, R = [S]B: [S]B - [k]A = R for any S.
        ed25519::public_key small_key;
        std::copy(identity.begin(), identity.end(), small_key.begin());
        ed25519::signature any_s;
        crypto_core_ed25519_scalar_random(any_s.data() + 32);
        ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(any_s.data(), any_s.data() + 32), 0);
        EXPECT_FALSE(sodium_verdict(any_s, message, small_key));
        EXPECT_FALSE(our_verdict(any_s, message, small_key));

        // R is the neutral element and S = k a for a real key A = [a]B.
        std::uint8_t a[32];
        crypto_core_ed25519_scalar_random(a);
        ed25519::public_key key;
        ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(key.data(), a), 0);
        ed25519::signature neutral_r{};
        std::copy(identity.begin(), identity.end(), neutral_r.begin());
        std::uint8_t k[32];
        challenge(neutral_r.data(), key, message, k);
        crypto_core_ed25519_scalar_mul(neutral_r.data() + 32, k, a);
        EXPECT_FALSE(sodium_verdict(neutral_r, message, key));
        EXPECT_FALSE(our_verdict(neutral_r, message, key));
    }
}

TEST_F(Sodium, Blake2bMatchesGenerichash) {
    std::vector<std::size_t> sizes = {0, 1, 127, 128, 129, 255, 256, 257, (1 << 20) + 3};
    for (int i = 0; i < 300; ++i) {
        sizes.push_back(rng() % 5000);
    }
    for (std::size_t size : sizes) {
        const auto input = random_bytes(size);
        const bool keyed = rng() % 3 == 0;
        const auto key = keyed ? random_bytes(1 + rng() % 64) : std::vector<std::uint8_t>();
        // libsodium makes digests of 16 to 64 bytes; the updater needs 64.
        const std::size_t digest_size = rng() % 2 ? 64 : 16 + rng() % 49;
        SCOPED_TRACE(std::to_string(size) + " bytes, key of " + std::to_string(key.size()) +
                     ", digest of " + std::to_string(digest_size));
        std::uint8_t theirs[64];
        ASSERT_EQ(crypto_generichash(theirs, digest_size, input.data(), input.size(),
                                     key.empty() ? nullptr : key.data(), key.size()),
                  0);
        blake2b ours(digest_size, key.empty() ? nullptr : key.data(), key.size());
        for (std::size_t at = 0; at < input.size();) {
            const std::size_t n = std::min<std::size_t>(1 + rng() % 1000, input.size() - at);
            ours.update(input.data() + at, n);
            at += n;
        }
        std::uint8_t out[64];
        ours.final(out);
        EXPECT_EQ(tarvik::test::to_hex(out, digest_size),
                  tarvik::test::to_hex(theirs, digest_size));
    }
}

// Whole .minisig files made with a libsodium key: the text we write by the
// format is what minisign itself accepts, and a signature with S + L whose
// global signature is made valid again is refused by us and by minisign.
TEST_F(Sodium, MinisignFilesMadeWithLibsodiumKeys) {
    tarvik::test::ScopedTempDir temp;
    std::uint8_t pk[32];
    std::uint8_t sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    const auto id = random_bytes(8);
    const std::string id_text(id.begin(), id.end());
    const std::string key_line =
        tarvik::test::base64("Ed" + id_text + std::string(reinterpret_cast<char*>(pk), 32));
    std::string error;
    const auto key = tarvik::minisign::parse_public_key(key_line, error);
    ASSERT_TRUE(key) << error;

    const auto content = random_bytes(100000);
    const std::string file = temp.file("download.bin");
    tarvik::test::write_file_bytes(file, std::string(content.begin(), content.end()));
    std::uint8_t digest[64];
    crypto_generichash(digest, sizeof digest, content.data(), content.size(), nullptr, 0);
    std::array<std::uint8_t, 64> sig;
    crypto_sign_detached(sig.data(), nullptr, digest, sizeof digest, sk);

    const auto order = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    const auto write_sig = [&](const std::array<std::uint8_t, 64>& s, const std::string& name) {
        const std::string comment = "made with libsodium";
        std::string signed_text(reinterpret_cast<const char*>(s.data()), s.size());
        signed_text += comment;
        std::uint8_t global[64];
        crypto_sign_detached(global, nullptr,
                             reinterpret_cast<const std::uint8_t*>(signed_text.data()),
                             signed_text.size(), sk);
        const std::string text =
            "untrusted comment: test\n" +
            tarvik::test::base64("ED" + id_text +
                                 std::string(reinterpret_cast<const char*>(s.data()), 64)) +
            "\ntrusted comment: " + comment + "\n" +
            tarvik::test::base64(std::string(reinterpret_cast<char*>(global), 64)) + "\n";
        const std::string path = temp.file(name);
        tarvik::test::write_file_bytes(path, text);
        return path;
    };
    const auto minisign_accepts = [&](const std::string& sig_path) {
        return tarvik::test::run_child("/usr/bin/minisign", {"-V", "-q", "-P", key_line, "-m", file,
                                                             "-x", sig_path}) == 0;
    };
    namespace fs = std::filesystem;

    const std::string good = write_sig(sig, "good.minisig");
    EXPECT_TRUE(minisign_accepts(good));
    auto result =
        tarvik::minisign::verify_file(*key, fs::path(file).native(), fs::path(good).native());
    EXPECT_EQ(result.status, tarvik::minisign::verify_status::VERIFIED) << result.message;

    auto malleable = sig;
    unsigned carry = 0;
    for (int b = 0; b < 32; ++b) {
        const unsigned sum = malleable[32 + b] + order[b] + carry;
        malleable[32 + b] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    const std::string bad = write_sig(malleable, "s_plus_l.minisig");
    EXPECT_FALSE(minisign_accepts(bad));
    result = tarvik::minisign::verify_file(*key, fs::path(file).native(), fs::path(bad).native());
    EXPECT_EQ(result.status, tarvik::minisign::verify_status::BAD_SIGNATURE) << result.message;
}

} // namespace
