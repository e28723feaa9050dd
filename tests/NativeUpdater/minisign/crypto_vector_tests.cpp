// The hashes and Ed25519 against their published test vectors, and the
// encoding checks that make verification as strict as libsodium's.
#include "byte_text.h"

#include "minisign/blake2b.h"
#include "minisign/blake2b_compress.h"
#include "minisign/ed25519.h"
#include "minisign/sha512.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

using tarvik::minisign::blake2b;
using tarvik::minisign::sha512;
using tarvik::test::from_hex;
using tarvik::test::to_hex;
namespace ed25519 = tarvik::minisign::ed25519;

// Feeding the input in uneven pieces must give the same digest as all at
// once: the buffering across block boundaries is where hashes go wrong.
template <typename Hash, typename Finish>
std::string hash_in_pieces(const std::string& input, std::size_t piece, Hash h, Finish finish) {
    // The piece must not be 0, or the loop would not advance. The last piece is cut to what is
    // left, and an empty input makes no update call, so its digest comes from the final step
    // alone.
    for (std::size_t at = 0; at < input.size(); at += piece) {
        h.update(input.data() + at, std::min(piece, input.size() - at));
    }
    // The hash was taken by value, so finishing it here uses up this function's own copy.
    return finish(h);
}

// The digest is in lower-case hex, because it is compared as text with what to_hex writes.
struct HashVector {
    const char* name;
    std::string input;
    const char* digest;
};

// FIPS 180-4's examples (and the empty message).
TEST(Sha512, PublishedVectors) {
    const HashVector vectors[] = {
        {"abc", "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a"
         "3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {"empty", "",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d28"
         "77eec2f63b931bd47417a81a538327af927da3e"},
        {"two blocks",
         "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrl"
         "mnopqrsmnopqrstnopqrstu",
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec"
         "4b5433ac7d329eeb6dd26545e96e55b874be909"},
        {"padding spills into a second block",
         "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea5"
         "7789ca031ad85c7a71dd70354ec631238ca3445"},
        {"a million a", std::string(1000000, 'a'),
         "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce"
         "577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(to_hex(sha512::hash(v.input.data(), v.input.size())), v.digest);
        // The sizes lie around SHA-512's 128-byte block. Pieces of 127 leave the buffer one byte
        // short, so the next piece has to be split to fill it; 129 is a whole block and one byte
        // over; 1 fills the buffer byte by byte.
        for (std::size_t piece : {1, 63, 127, 129}) {
            EXPECT_EQ(hash_in_pieces(v.input, piece, sha512(),
                                     [](sha512& h) { return to_hex(h.final()); }),
                      v.digest)
                << "in pieces of " << piece;
        }
    }
}

// An empty key means the unkeyed hash. The digest size is in bytes, so the hex text is twice as
// long. It is an input of the hash and not a cut made afterwards: the 32-byte digest of "abc" is
// not the start of the 64-byte one.
struct Blake2bVector {
    const char* name;
    std::string input;
    std::string key;
    std::size_t digest_size;
    const char* digest;
};

// The bytes 0, 1, ... n - 1, the pattern the known-answer list uses for keys and inputs: n = 64
// gives 00..3f. From n = 257 on the values would start again at 0.
std::string bytes_0_to(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += static_cast<char>(i & 0xff);
    }
    return s;
}

// RFC 7693 appendix A, the empty message, and entries of the reference
// implementation's keyed known-answer list (blake2b-kat.txt: key 00..3f,
// input 00..n-1) around the block size.
TEST(Blake2b, PublishedVectors) {
    const Blake2bVector vectors[] = {
        {"RFC 7693 abc", "abc", "", 64,
         "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4"
         "533cc9518d38aa8dbf1925ab92386edd4009923"},
        {"empty", "", "", 64,
         "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419d25e1031afee585313896444"
         "934eb04b903a685b1448b755d56f701afe9be2ce"},
        {"abc, 32-byte digest", "abc", "", 32,
         "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319"},
        {"KAT keyed, 0 bytes", "", bytes_0_to(64), 64,
         "10ebb67700b1868efb4417987acf4690ae9d972fb7a590c2f02871799aaa4786b5e996e8f0f4eb981fc214b00"
         "5f42d2ff4233499391653df7aefcbc13fc51568"},
        {"KAT keyed, 1 byte", bytes_0_to(1), bytes_0_to(64), 64,
         "961f6dd1e4dd30f63901690c512e78e4b45e4742ed197c3c5e45c549fd25f2e4187b0bc9fe30492b16b0d0bc4"
         "ef9b0f34c7003fac09a5ef1532e69430234cebd"},
        {"KAT keyed, 2 bytes", bytes_0_to(2), bytes_0_to(64), 64,
         "da2cfbe2d8409a0f38026113884f84b50156371ae304c4430173d08a99d9fb1b983164a3770706d537f49e0c9"
         "16d9f32b95cc37a95b99d857436f0232c88a965"},
        {"KAT keyed, 127 bytes", bytes_0_to(127), bytes_0_to(64), 64,
         "76d2d819c92bce55fa8e092ab1bf9b9eab237a25267986cacf2b8ee14d214d730dc9a5aa2d7b596e86a1fd8fa"
         "0804c77402d2fcd45083688b218b1cdfa0dcbcb"},
        {"KAT keyed, 128 bytes", bytes_0_to(128), bytes_0_to(64), 64,
         "72065ee4dd91c2d8509fa1fc28a37c7fc9fa7d5b3f8ad3d0d7a25626b57b1b44788d4caf806290425f9890a3a"
         "2a35a905ab4b37acfd0da6e4517b2525c9651e4"},
        {"KAT keyed, 129 bytes", bytes_0_to(129), bytes_0_to(64), 64,
         "64475dfe7600d7171bea0b394e27c9b00d8e74dd1e416a79473682ad3dfdbb706631558055cfc8a40e07bd015"
         "a4540dcdea15883cbbf31412df1de1cd4152b91"},
        {"KAT keyed, 255 bytes", bytes_0_to(255), bytes_0_to(64), 64,
         "142709d62e28fcccd0af97fad0f8465b971e82201dc51070faa0372aa43e92484be1c1e73ba10906d5d1853db"
         "6a4106e0a7bf9800d373d6dee2d46d62ef2a461"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.name);
        // A piece one longer than the input feeds it all in one call, and is still above 0 for the
        // empty message. Pieces of 100 cross the 128-byte block: 255 bytes go in as 100, 100 and
        // 55, and the second piece has to be split after 28 bytes.
        for (std::size_t piece : {v.input.size() + 1, std::size_t{1}, std::size_t{100}}) {
            const auto* key = reinterpret_cast<const std::uint8_t*>(v.key.data());
            const std::string got = hash_in_pieces(
                v.input, piece, blake2b(v.digest_size, key, v.key.size()), [&](blake2b& h) {
                    // Room for the largest digest, 64 bytes. The array starts uninitialised, so
                    // only the first digest_size bytes may be turned into hex.
                    std::uint8_t out[64];
                    h.final(out);
                    return to_hex(out, v.digest_size);
                });
            EXPECT_EQ(got, v.digest) << "in pieces of " << piece;
        }
    }
}

// The vector form chosen for this processor (where there is one) and the
// portable form must agree block for block, including the counter carry.
TEST(Blake2b, EveryCompressionThisProcessorRunsMatchesThePortableOne) {
    namespace detail = tarvik::minisign::detail;
    // 97 blocks is a prime number, so a form that takes several blocks at a time has some left
    // over and its handling of the rest is run as well.
    std::vector<std::uint8_t> blocks(128 * 97);
    // A fixed seed gives the same bytes in every run, so a failure can be repeated. The arithmetic
    // wraps at 32 bits, and the top byte is taken because the low bits of such a generator repeat
    // after few steps.
    std::uint32_t x = 12345;
    for (auto& b : blocks) {
        x = x * 1103515245 + 12345;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    const auto forms = detail::compress_blocks_functions();
    // The form the hash really uses must be in the list, or the loop below would leave it out of
    // the comparison.
    EXPECT_NE(std::find(forms.begin(), forms.end(), detail::compress_blocks_function()),
              forms.end());
    for (std::size_t form = 0; form < forms.size(); ++form) {
        // The second start is 2^64 - 5121. Each block adds 128, so 40 blocks bring the low word to
        // 2^64 - 1 and the 41st wraps it to 127 with a carry into the high word. The wrap thus
        // falls in the middle of the run and not at its edge.
        for (std::uint64_t start : {std::uint64_t{0}, ~std::uint64_t{0} - 128 * 40}) {
            std::uint64_t portable[8];
            std::uint64_t chosen[8];
            // Both states start from the bare IV. No parameter block is mixed in, since the
            // results are compared with each other and not with a published digest.
            std::copy(std::begin(detail::BLAKE2B_IV), std::end(detail::BLAKE2B_IV), portable);
            std::copy(std::begin(detail::BLAKE2B_IV), std::end(detail::BLAKE2B_IV), chosen);
            std::uint64_t portable_counter[2] = {start, 0};
            std::uint64_t chosen_counter[2] = {start, 0};
            detail::blake2b_compress_blocks_portable(portable, portable_counter, blocks.data(), 97);
            forms[form](chosen, chosen_counter, blocks.data(), 97);
            EXPECT_TRUE(std::equal(std::begin(portable), std::end(portable), chosen))
                << "form " << form;
            EXPECT_EQ(portable_counter[0], chosen_counter[0]);
            EXPECT_EQ(portable_counter[1], chosen_counter[1]);
            // Equal counters alone would also pass if both forms lost the carry, so the high word
            // is checked against its known value: 97 blocks from 0 stay far below 2^64, while the
            // other start wraps once.
            EXPECT_EQ(chosen_counter[1], start == 0 ? 0u : 1u);
        }
    }
}

// The chosen paired form is checked through the hashes' digests below; the
// others this processor runs must give the same states.
TEST(HashPair, EveryPairedFormThisProcessorRunsMatchesTheChosenOne) {
    namespace detail = tarvik::minisign::detail;
    const auto forms = detail::pair_blocks_functions();
    if (forms.empty()) {
        EXPECT_EQ(detail::pair_blocks_function(), nullptr);
        GTEST_SKIP() << "no paired form on this processor";
    }
    // The chosen form has to come first, because the loop below takes form 0 as the reference for
    // the others.
    EXPECT_EQ(forms.front(), detail::pair_blocks_function());
    // One block more than is hashed: BLAKE2b reads blocks 0 to 39 and SHA-512 blocks 1 to 40, so
    // the last read ends exactly at 128 * 41.
    std::vector<std::uint8_t> bytes(128 * 41);
    std::uint32_t x = 99;
    for (auto& b : bytes) {
        x = x * 1103515245 + 12345;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    std::uint64_t first_sha[8] = {};
    std::uint64_t first_blake[8] = {};
    for (std::size_t form = 0; form < forms.size(); ++form) {
        std::uint64_t sha[8];
        std::uint64_t blake[8];
        // SHA-512's initial state is the same eight words as BLAKE2b's IV, so one table serves
        // both.
        std::copy(std::begin(detail::BLAKE2B_IV), std::end(detail::BLAKE2B_IV), sha);
        std::copy(std::begin(detail::BLAKE2B_IV), std::end(detail::BLAKE2B_IV), blake);
        std::uint64_t counter[2] = {0, 0};
        // SHA-512 a block behind BLAKE2b, as a legacy check runs them.
        forms[form](sha, bytes.data() + 128, blake, counter, bytes.data(), 40);
        // Form 0 only records its states; the comparisons start with form 1.
        if (form == 0) {
            std::copy(std::begin(sha), std::end(sha), first_sha);
            std::copy(std::begin(blake), std::end(blake), first_blake);
            continue;
        }
        EXPECT_TRUE(std::equal(std::begin(sha), std::end(sha), first_sha)) << "form " << form;
        EXPECT_TRUE(std::equal(std::begin(blake), std::end(blake), first_blake)) << "form " << form;
        // The counter counts bytes, not blocks: 40 blocks from 0 make 5120.
        EXPECT_EQ(counter[0], 128u * 40);
    }
}

// A legacy signature's check hashes the file with SHA-512 (after R and A)
// and BLAKE2b in one pass, both compressions in one loop where the
// processor has AVX2: each must come out as if it had run alone, whatever
// either had buffered before and however the bytes are cut.
TEST(HashPair, GivesEachHashItsOwnDigest) {
    namespace detail = tarvik::minisign::detail;
    // 37 whole blocks and 5 bytes, so that a part of a block is left for the final step.
    std::vector<std::uint8_t> message(128 * 37 + 5);
    std::uint32_t x = 777;
    for (auto& b : message) {
        x = x * 1103515245 + 12345;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    // 64 bytes is what R and A take up together, half a SHA-512 block. 0 starts on a block
    // boundary, and 127 leaves room for a single byte.
    for (std::size_t sha_before : {0, 64, 127}) {
        // 128 is not the same case as 0: BLAKE2b marks its last block, so it has to keep a full
        // block back until more input shows that it was not the last.
        for (std::size_t blake_before : {0, 1, 127, 128}) {
            // The pieces lie around four blocks: 511 is three blocks and 127 bytes, 512 is exact,
            // 513 is one byte over. The piece of 4113 leaves a second one of 628 bytes, and the
            // last size feeds everything in one call.
            for (std::size_t piece : {std::size_t{511}, std::size_t{512}, std::size_t{513},
                                      std::size_t{4096 + 17}, message.size()}) {
                sha512 sha_alone;
                sha512 sha;
                blake2b blake_alone;
                blake2b blake;
                // The bytes fed beforehand are the start of the message itself, and the whole
                // message follows from its beginning. The lone and the paired hash must get the
                // same prefix, or their digests could not be compared.
                sha_alone.update(message.data(), sha_before);
                sha.update(message.data(), sha_before);
                blake_alone.update(message.data(), blake_before);
                blake.update(message.data(), blake_before);
                sha_alone.update(message.data(), message.size());
                blake_alone.update(message.data(), message.size());
                // Only sha and blake go through the paired update. The other two have taken the
                // message in one plain call each, which makes them the reference.
                for (std::size_t at = 0; at < message.size(); at += piece) {
                    detail::hash_pair::update(sha, blake, message.data() + at,
                                              std::min(piece, message.size() - at));
                }
                std::uint8_t blake_digest[64];
                std::uint8_t blake_alone_digest[64];
                blake.final(blake_digest);
                blake_alone.final(blake_alone_digest);
                EXPECT_EQ(sha.final(), sha_alone.final()) << sha_before << " and " << blake_before
                                                          << " bytes before, pieces of " << piece;
                EXPECT_TRUE(std::equal(std::begin(blake_digest), std::end(blake_digest),
                                       blake_alone_digest))
                    << sha_before << " and " << blake_before << " bytes before, pieces of "
                    << piece;
            }
        }
    }
}

// The fields are hex text, so the message "72" is the single byte 0x72. A signature is 64 bytes:
// the point R, then the scalar S, both little-endian.
struct Ed25519Vector {
    const char* name;
    const char* public_key;
    const char* message;
    const char* signature;
};

// RFC 8032 section 7.1.
const Ed25519Vector RFC8032[] = {
    {"TEST 1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
     "b46bd25bf5f0595bbe24655141438e7a100b"},
    {"TEST 2", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f1"
     "1d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"TEST 3", "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984d"
     "c6594a7c15e9716ed28dc027beceea1ec40a"},
    {"TEST SHA(abc)", "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3fe"
     "ebbd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431"
     "e0303dca179c138ac17ad9bef1177331a704"},
};

// The array starts as zeros, so shorter input is padded at the end; longer input is cut to N
// bytes.
template <std::size_t N>
std::array<std::uint8_t, N> array_of(const std::vector<std::uint8_t>& bytes) {
    std::array<std::uint8_t, N> out{};
    std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
    return out;
}

TEST(Ed25519, Rfc8032VectorsVerifyAndEveryFlippedBitFails) {
    for (const auto& v : RFC8032) {
        SCOPED_TRACE(v.name);
        const auto key = array_of<32>(from_hex(v.public_key));
        const auto message = from_hex(v.message);
        const auto sig = array_of<64>(from_hex(v.signature));
        ASSERT_TRUE(ed25519::verify(sig, message.data(), message.size(), key));

        // Bit 13, for example, is byte 1 with mask 0x20. The first 256 flips change R and the
        // other 256 change S, so both halves of the signature are covered.
        for (std::size_t bit = 0; bit < 8 * sig.size(); ++bit) {
            auto bad = sig;
            bad[bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8));
            EXPECT_FALSE(ed25519::verify(bad, message.data(), message.size(), key))
                << "signature bit " << bit;
        }
        // Steps of 7 try 37 of the key's 256 bits to save time. As 7 is below 8 and shares no
        // factor with it, the flips still touch each byte of the key and each bit position within
        // a byte.
        for (std::size_t bit = 0; bit < 8 * key.size(); bit += 7) {
            auto bad = key;
            bad[bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8));
            EXPECT_FALSE(ed25519::verify(sig, message.data(), message.size(), bad))
                << "key bit " << bit;
        }
        // A zero byte at the end must count too: the message's length is part of what is signed.
        auto longer = message;
        longer.push_back(0);
        EXPECT_FALSE(ed25519::verify(sig, longer.data(), longer.size(), key));

        // The verifier needs the signature and key before the message, because the hash begins
        // with R and A. Fed byte by byte it must agree with the single call above; for the empty
        // message of TEST 1, final comes without any update.
        ed25519::verifier pieces(sig, key);
        for (std::uint8_t b : message) {
            pieces.update(&b, 1);
        }
        EXPECT_TRUE(pieces.final());
    }
}

// 32-byte little-endian addition, for S + L.
std::array<std::uint8_t, 64> with_s_plus_order(std::array<std::uint8_t, 64> sig) {
    // The group order L, little-endian like S: the last byte, 0x10, stands for 2^252.
    const auto order = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    unsigned carry = 0;
    // S is the second half of the signature, hence 32 + i. A byte sum such as 0x1d2 stores 0xd2
    // and carries 1. A published S is below L, so S + L stays below 2^254 and no carry is left at
    // the end.
    for (std::size_t i = 0; i < 32; ++i) {
        const unsigned sum = sig[32 + i] + order[i] + carry;
        sig[32 + i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    return sig;
}

// S + L is the same scalar mod L: a verifier that reduces S would accept it,
// which makes signatures malleable. libsodium refuses it, and so must we.
TEST(Ed25519, NonCanonicalScalarIsRefused) {
    for (const auto& v : RFC8032) {
        SCOPED_TRACE(v.name);
        const auto key = array_of<32>(from_hex(v.public_key));
        const auto message = from_hex(v.message);
        const auto sig = with_s_plus_order(array_of<64>(from_hex(v.signature)));
        // R, the key and the message are unchanged, so S is the only thing to object to. The first
        // check shows that the scalar test sees it, the second that verify refuses such a
        // signature.
        EXPECT_FALSE(ed25519::scalar_is_canonical(sig.data() + 32));
        EXPECT_FALSE(ed25519::verify(sig, message.data(), message.size(), key));
    }
}

// The encodings libsodium refuses for R and A, with and without the sign bit.
const char* const SMALL_ORDER[] = {
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0100000000000000000000000000000000000000000000000000000000000000",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
};

// With the neutral element as A and R and S = 0, [S]B - [k]A = R holds for
// every message: a verifier without the small-order checks accepts this
// "signature" of anything. The other small-order points are refused by the
// same rule.
TEST(Ed25519, SmallOrderKeysAndCommitmentsAreRefused) {
    const std::string message = "any message at all";
    const auto* m = reinterpret_cast<const std::uint8_t*>(message.data());
    // The first vector signs the empty message, which is why the calls with good_sig or its S
    // below pass a null pointer and length 0.
    const auto good_key = array_of<32>(from_hex(RFC8032[0].public_key));
    const auto good_sig = array_of<64>(from_hex(RFC8032[0].signature));
    for (const char* hex : SMALL_ORDER) {
        // The top bit of byte 31 holds the sign of x, not a part of y. It is clear in each entry
        // of the table, so or-ing in 0x00 or 0x80 gives both encodings of the same y.
        for (std::uint8_t sign : {0x00, 0x80}) {
            auto point = array_of<32>(from_hex(hex));
            point[31] |= sign;
            SCOPED_TRACE(to_hex(point));
            EXPECT_TRUE(ed25519::point_has_small_order(point.data()));

            // The value starts as zeros and only the first 32 bytes are overwritten, so S stays 0,
            // as the forgery described above needs.
            ed25519::signature forged{};
            std::copy(point.begin(), point.end(), forged.begin());
            EXPECT_FALSE(ed25519::verify(forged, m, message.size(), point)) << "as R and A";

            // Here the small-order point replaces one part at a time, beside a genuine key or a
            // genuine signature, so neither position depends on the other being bad as well.
            auto with_r = good_sig;
            std::copy(point.begin(), point.end(), with_r.begin());
            EXPECT_FALSE(ed25519::verify(with_r, nullptr, 0, good_key)) << "as R";
            EXPECT_FALSE(ed25519::verify(good_sig, nullptr, 0, point)) << "as A";
        }
    }
}

// The same 32 bytes are judged twice, each time on their own terms: as a point, where y must be
// below p = 2^255 - 19 and the sign bit is left out, and as a scalar, where the whole number must
// be below L.
struct EncodingCase {
    const char* name;
    const char* hex;
    bool canonical_point;
    bool canonical_scalar;
};

TEST(Ed25519, EncodingChecks) {
    // The cases sit on both sides of each limit: L - 1 passes and L does not, p - 1 passes and p
    // does not. 2^253 - 1 has its top three bits clear and is still above L, so looking at those
    // bits alone would not be enough. In the case with the sign set, the last byte ff counts as 7f
    // for the point, which leaves p + 2.
    const EncodingCase cases[] = {
        {"zero", "0000000000000000000000000000000000000000000000000000000000000000", true, true},
        {"L - 1", "ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010", true, true},
        {"L", "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010", true, false},
        {"L + 1", "eed3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010", true, false},
        {"2^253 - 1: top bits set",
         "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff1f", true, false},
        {"y = p - 1", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true,
         false},
        {"y = p", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false, false},
        {"y = p + 2, sign set", "efffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
         false, false},
        {"y = 2^255 - 1", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false,
         false},
        {"y = p - 1 with a lower byte not ff",
         "ecfffffffffffffffffffffffffffffffffffffffffffffffffffffffeffff7f", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = from_hex(c.hex);
        // Both functions get a bare pointer without a length, so each hex string in the table must
        // give the full 32 bytes.
        EXPECT_EQ(ed25519::point_is_canonical(bytes.data()), c.canonical_point);
        EXPECT_EQ(ed25519::scalar_is_canonical(bytes.data()), c.canonical_scalar);
    }
}

} // namespace
