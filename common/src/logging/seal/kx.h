// libhydrogen's N-variant key exchange in the form whose first packet is the
// 32-byte ephemeral public key alone (hydro_kx_n_1 / hydro_kx_n_2 before the
// switch to Noise_Npsk0).
//
// The initiator knows only the responder's static public key. The session
// keys come from the X25519 result alone: ck = first half of a 64-byte hash
// of it (keyed with 32 zero bytes), then two subkeys of ck. Initiator tx =
// responder rx, initiator rx = responder tx. A pre-shared key has no effect
// on the keys in this form, so none is taken.
#pragma once

#include <cstddef>
#include <cstdint>

namespace logging::seal {

constexpr std::size_t KX_PUBLIC_KEY_BYTES = 32;
constexpr std::size_t KX_SECRET_KEY_BYTES = 32;
constexpr std::size_t KX_SESSION_KEY_BYTES = 32;
constexpr std::size_t KX_N_PACKET1_BYTES = 32;

struct KxSessionKeys {
    std::uint8_t rx[KX_SESSION_KEY_BYTES];
    std::uint8_t tx[KX_SESSION_KEY_BYTES];
};

// Initiator. Draws the 32-byte ephemeral secret from the random source;
// once it has one, packet1 is written even when the exchange then fails.
// False when no random bytes could be drawn or the X25519 result is zero (a
// rejected peer key); keys is left unchanged then.
bool kx_n_1(KxSessionKeys& keys, std::uint8_t packet1[KX_N_PACKET1_BYTES],
            const std::uint8_t peer_public_key[KX_PUBLIC_KEY_BYTES]);

// The same with the ephemeral secret given instead of drawn.
bool kx_n_1_with_ephemeral(KxSessionKeys& keys, std::uint8_t packet1[KX_N_PACKET1_BYTES],
                           const std::uint8_t peer_public_key[KX_PUBLIC_KEY_BYTES],
                           const std::uint8_t ephemeral_secret[KX_SECRET_KEY_BYTES]);

// Responder: the holder of the static secret key derives the same keys from
// packet1. False for a packet1 that gives a zero X25519 result.
bool kx_n_2(KxSessionKeys& keys, const std::uint8_t packet1[KX_N_PACKET1_BYTES],
            const std::uint8_t static_secret_key[KX_SECRET_KEY_BYTES]);

} // namespace logging::seal
