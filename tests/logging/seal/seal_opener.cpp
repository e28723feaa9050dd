/*
 * Reverses the sealing of one log value: strips the prefix, decodes the hex, derives the session
 * keys from packet1 and the recipient's secret key, then decrypts the rest with the rx key. Each
 * step returns nothing on failure, so text is handed out only after decryption has succeeded.
 */
#include "seal_opener.h"

#include "logging/seal/hex.h"
#include "logging/seal/kx.h"
#include "logging/seal/log_data_crypto.h"
#include "logging/seal/secretbox.h"

#include <vector>

namespace tarvik::test {

namespace seal = logging::seal;

std::optional<std::string> open_sealed(std::string_view sealed,
                                       const std::uint8_t recipient_secret_key[32],
                                       std::string_view context) {
    if (sealed.substr(0, seal::DATA_PREFIX.size()) != seal::DATA_PREFIX)
        return std::nullopt;
    const std::string_view hex = sealed.substr(seal::DATA_PREFIX.size());
    std::vector<std::uint8_t> raw(hex.size() / 2);
    const long n = seal::hex2bin(raw.data(), raw.size(), hex);
    // The length check must precede the reads below and keeps the box_len subtraction from
    // wrapping below zero.
    if (n < 0 || static_cast<std::size_t>(n) != raw.size() ||
        raw.size() < seal::KX_N_PACKET1_BYTES + seal::SECRETBOX_HEADER_BYTES)
        return std::nullopt;

    seal::KxSessionKeys keys;
    if (!seal::kx_n_2(keys, raw.data(), recipient_secret_key))
        return std::nullopt;
    const std::uint8_t* box = raw.data() + seal::KX_N_PACKET1_BYTES;
    const std::size_t box_len = raw.size() - seal::KX_N_PACKET1_BYTES;
    std::string text(box_len - seal::SECRETBOX_HEADER_BYTES, '\0');
    if (!seal::secretbox_decrypt(reinterpret_cast<std::uint8_t*>(text.data()), box, box_len, 0,
                                 context, keys.rx))
        return std::nullopt;
    return text;
}

} // namespace tarvik::test
