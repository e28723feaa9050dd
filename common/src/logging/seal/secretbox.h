// libhydrogen's secretbox (hydro_secretbox_encrypt / _decrypt), byte for
// byte: a Gimli-based SIV construction.
//
// Sealed layout: SIV (20) || MAC (16) || ciphertext (same length as the
// message). Encryption draws a fresh 20-byte IV from the random source
// (random_source.h) for every call; the IV is never transmitted, the SIV
// derived from it, the key, the message id and the context is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace logging::seal {

constexpr std::size_t SECRETBOX_KEY_BYTES = 32;
constexpr std::size_t SECRETBOX_IV_BYTES = 20;
constexpr std::size_t SECRETBOX_SIV_BYTES = 20;
constexpr std::size_t SECRETBOX_MAC_BYTES = 16;
constexpr std::size_t SECRETBOX_HEADER_BYTES = SECRETBOX_SIV_BYTES + SECRETBOX_MAC_BYTES;

// A key and context made ready for many seals. Both passes of a seal start
// with the context block and the two key blocks, which depend on nothing
// else: their states are computed here once (three permutations per pass
// that no seal under this key repeats).
class SecretboxKey {
public:
    SecretboxKey() = default;
    ~SecretboxKey();
    SecretboxKey(const SecretboxKey&) = delete;
    SecretboxKey& operator=(const SecretboxKey&) = delete;

    // False when the context is not 8 bytes; the key is then not usable.
    bool set(std::string_view context, const std::uint8_t key[SECRETBOX_KEY_BYTES]);
    bool usable() const { return usable_; }

    const std::uint8_t* key() const { return key_; }
    // The state after the context and key blocks of the SIV pass (key tag
    // KEY0) and of the encryption pass (key tag KEY).
    const std::uint8_t* siv_pass_start() const { return siv_pass_start_; }
    const std::uint8_t* encryption_pass_start() const { return encryption_pass_start_; }

private:
    std::uint8_t key_[SECRETBOX_KEY_BYTES] = {};
    alignas(16) std::uint8_t siv_pass_start_[48] = {};
    alignas(16) std::uint8_t encryption_pass_start_[48] = {};
    bool usable_ = false;
};

// Writes msg_len + SECRETBOX_HEADER_BYTES bytes to c (which must not overlap
// msg). False only when the key is not usable or no random IV could be
// drawn; c is then unusable.
bool secretbox_encrypt(std::uint8_t* c, const std::uint8_t* msg, std::size_t msg_len,
                       std::uint64_t msg_id, const SecretboxKey& key);

// The same with the IV given instead of drawn (known-answer tests).
bool secretbox_encrypt_with_iv(std::uint8_t* c, const std::uint8_t* msg, std::size_t msg_len,
                               std::uint64_t msg_id, const SecretboxKey& key,
                               const std::uint8_t iv[SECRETBOX_IV_BYTES]);

// Writes c_len - SECRETBOX_HEADER_BYTES bytes to msg when c is authentic.
// False when c is shorter than the header, the key is not usable or the MAC
// does not verify; msg then holds zeros, never unauthenticated plaintext.
bool secretbox_decrypt(std::uint8_t* msg, const std::uint8_t* c, std::size_t c_len,
                       std::uint64_t msg_id, const SecretboxKey& key);

// The same three with the raw key and context, for single uses: each call
// prepares the key first. False also when the context is not 8 bytes.
bool secretbox_encrypt(std::uint8_t* c, const std::uint8_t* msg, std::size_t msg_len,
                       std::uint64_t msg_id, std::string_view context,
                       const std::uint8_t key[SECRETBOX_KEY_BYTES]);
bool secretbox_encrypt_with_iv(std::uint8_t* c, const std::uint8_t* msg, std::size_t msg_len,
                               std::uint64_t msg_id, std::string_view context,
                               const std::uint8_t key[SECRETBOX_KEY_BYTES],
                               const std::uint8_t iv[SECRETBOX_IV_BYTES]);
bool secretbox_decrypt(std::uint8_t* msg, const std::uint8_t* c, std::size_t c_len,
                       std::uint64_t msg_id, std::string_view context,
                       const std::uint8_t key[SECRETBOX_KEY_BYTES]);

} // namespace logging::seal
