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

// Writes msg_len + SECRETBOX_HEADER_BYTES bytes to c. False only when the
// context is not 8 bytes or no random IV could be drawn; c is then unusable.
bool secretbox_encrypt(std::uint8_t* c, const std::uint8_t* msg, std::size_t msg_len,
                       std::uint64_t msg_id, std::string_view context,
                       const std::uint8_t key[SECRETBOX_KEY_BYTES]);

// The same with the IV given instead of drawn (known-answer tests).
bool secretbox_encrypt_with_iv(std::uint8_t* c, const std::uint8_t* msg, std::size_t msg_len,
                               std::uint64_t msg_id, std::string_view context,
                               const std::uint8_t key[SECRETBOX_KEY_BYTES],
                               const std::uint8_t iv[SECRETBOX_IV_BYTES]);

// Writes c_len - SECRETBOX_HEADER_BYTES bytes to msg when c is authentic.
// False when c is shorter than the header or its MAC does not verify; msg
// then holds zeros, never unauthenticated plaintext.
bool secretbox_decrypt(std::uint8_t* msg, const std::uint8_t* c, std::size_t c_len,
                       std::uint64_t msg_id, std::string_view context,
                       const std::uint8_t key[SECRETBOX_KEY_BYTES]);

} // namespace logging::seal
