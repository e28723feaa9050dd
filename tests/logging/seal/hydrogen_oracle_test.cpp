// The real libhydrogen (commit 850c6bd, built from the shared folder) as the
// judge of our seals: it must open every value we seal, with every Gimli
// engine this processor runs, and we must open what it seals. The vectors
// check the bytes of fixed cases; this checks many lengths and fresh keys
// against the library itself.
#include "logging/seal/gimli_engine.h"
#include "logging/seal/hex.h"
#include "logging/seal/kx.h"
#include "logging/seal/log_data_crypto.h"
#include "logging/seal/random_source.h"
#include "logging/seal/secretbox.h"
#include "logging/seal/x25519.h"

#include <hydrogen.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace seal = logging::seal;

constexpr char CONTEXT[] = "tarvklog";

// Lengths around every block boundary of the 16-byte rate, and long ones.
const std::size_t LENGTHS[] = {0,  1,  2,  15,  16,  17,   31,   32,  33,
                               47, 48, 49, 100, 255, 1000, 1024, 4099};

std::string text_of(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i * 131 + n); // every byte value, NUL and high bytes too
    return s;
}

// What a holder of the secret key does with a protected value, with the
// real library only.
std::optional<std::string> open_with_libhydrogen(const std::string& sealed,
                                                 const hydro_kx_keypair& recipient) {
    if (sealed.rfind("[DATA]", 0) != 0)
        return std::nullopt;
    const std::string hex = sealed.substr(6);
    std::vector<std::uint8_t> bin(hex.size() / 2);
    if (hydro_hex2bin(bin.data(), bin.size(), hex.data(), hex.size(), nullptr, nullptr) !=
            static_cast<int>(bin.size()) ||
        bin.size() < hydro_kx_N_PACKET1BYTES + hydro_secretbox_HEADERBYTES)
        return std::nullopt;
    hydro_kx_session_keypair session;
    if (hydro_kx_n_2(&session, bin.data(), nullptr, &recipient) != 0)
        return std::nullopt;
    const std::uint8_t* box = bin.data() + hydro_kx_N_PACKET1BYTES;
    const std::size_t box_len = bin.size() - hydro_kx_N_PACKET1BYTES;
    std::string text(box_len - hydro_secretbox_HEADERBYTES, '\0');
    if (hydro_secretbox_decrypt(text.data(), box, box_len, 0, CONTEXT, session.rx) != 0)
        return std::nullopt;
    return text;
}

class HydrogenOracleTest : public ::testing::TestWithParam<const seal::GimliEngine*> {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(hydro_init(), 0); }
    void SetUp() override { previous_ = seal::use_gimli_engine(GetParam()); }
    void TearDown() override { seal::use_gimli_engine(previous_); }

private:
    const seal::GimliEngine* previous_ = nullptr;
};

TEST_P(HydrogenOracleTest, TheLibraryOpensWhatWeSealAtEveryLength) {
    hydro_kx_keypair recipient;
    hydro_kx_keygen(&recipient);
    seal::LogDataCrypto crypto(seal::bin2hex(recipient.pk, sizeof recipient.pk), CONTEXT);
    for (const std::size_t n : LENGTHS) {
        SCOPED_TRACE("n = " + std::to_string(n));
        const std::string text = text_of(n);
        const std::string sealed = crypto.protect(text);
        ASSERT_EQ(sealed.size(), 2 * n + 142);
        EXPECT_EQ(open_with_libhydrogen(sealed, recipient), text);

        // The library really checks: one flipped bit of the ciphertext or
        // of the MAC is refused.
        for (const std::size_t digit : {sealed.size() - 1, std::size_t{6 + 64 + 40 + 1}}) {
            std::string altered = sealed;
            altered[digit] = altered[digit] == '0' ? '1' : '0';
            EXPECT_FALSE(open_with_libhydrogen(altered, recipient).has_value()) << digit;
        }
    }
}

TEST_P(HydrogenOracleTest, WeOpenWhatTheLibrarySealsAtEveryLength) {
    std::uint8_t sk[seal::KX_SECRET_KEY_BYTES];
    std::uint8_t pk[seal::KX_PUBLIC_KEY_BYTES];
    ASSERT_TRUE(seal::os_random_bytes(sk, sizeof sk));
    seal::x25519_scalarmult_base(pk, sk);

    hydro_kx_session_keypair session;
    std::uint8_t packet1[hydro_kx_N_PACKET1BYTES];
    ASSERT_EQ(hydro_kx_n_1(&session, packet1, nullptr, pk), 0);
    seal::KxSessionKeys keys;
    ASSERT_TRUE(seal::kx_n_2(keys, packet1, sk));
    seal::SecretboxKey box_key;
    ASSERT_TRUE(box_key.set(CONTEXT, keys.rx));

    for (const std::size_t n : LENGTHS) {
        SCOPED_TRACE("n = " + std::to_string(n));
        const std::string text = text_of(n);
        std::vector<std::uint8_t> box(n + hydro_secretbox_HEADERBYTES);
        ASSERT_EQ(hydro_secretbox_encrypt(box.data(), text.data(), n, 0, CONTEXT, session.tx), 0);
        std::string opened(n, '\0');
        ASSERT_TRUE(seal::secretbox_decrypt(reinterpret_cast<std::uint8_t*>(opened.data()),
                                            box.data(), box.size(), 0, box_key));
        EXPECT_EQ(opened, text);
    }
}

std::string engine_name(const ::testing::TestParamInfo<const seal::GimliEngine*>& info) {
    return info.param->name;
}

INSTANTIATE_TEST_SUITE_P(Engines, HydrogenOracleTest,
                         ::testing::ValuesIn(seal::gimli_supported_engines()), engine_name);

} // namespace
