/*
 * Agrees on two session keys between an initiator, who knows the peer's public key, and the holder
 * of the matching secret key. Each side computes an X25519 result, which derive_keys() turns into
 * two subkeys. kx_n_1() draws the ephemeral secret and leaves the rest to kx_n_1_with_ephemeral();
 * kx_n_2() repeats the derivation from packet1.
 */
#include "logging/seal/kx.h"

#include "logging/seal/bytes.h"
#include "logging/seal/hash.h"
#include "logging/seal/random_source.h"
#include "logging/seal/x25519.h"

#include <algorithm>

namespace logging::seal {
namespace {

constexpr char KX_CONTEXT[] = "hydro_kx";
constexpr char CK_CONTEXT[] = "kdf_ck_k";

// Subkey 0 and subkey 1 of the chaining key derived from the DH result.
bool derive_keys(std::uint8_t k0[KX_SESSION_KEY_BYTES], std::uint8_t k1[KX_SESSION_KEY_BYTES],
                 const std::uint8_t dh[X25519_BYTES]) {
    static const std::uint8_t zero_key[HASH_KEY_BYTES] = {};
    std::uint8_t t[64];
    // The hash fills 64 bytes, but the two derivations read just the first 32 of t as their key.
    bool ok = hash(t, sizeof t, dh, X25519_BYTES, {CK_CONTEXT, CONTEXT_BYTES}, zero_key) &&
              kdf_derive_from_key(k0, KX_SESSION_KEY_BYTES, 0, {KX_CONTEXT, CONTEXT_BYTES}, t) &&
              kdf_derive_from_key(k1, KX_SESSION_KEY_BYTES, 1, {KX_CONTEXT, CONTEXT_BYTES}, t);
    secure_zero(t, sizeof t);
    return ok;
}

} // namespace

bool kx_n_1_with_ephemeral(KxSessionKeys& keys, std::uint8_t packet1[KX_N_PACKET1_BYTES],
                           const std::uint8_t peer_public_key[KX_PUBLIC_KEY_BYTES],
                           const std::uint8_t ephemeral_secret[KX_SECRET_KEY_BYTES]) {
    x25519_scalarmult_base(packet1, ephemeral_secret);
    std::uint8_t dh[X25519_BYTES];
    // The keys are built in a local copy, so a failure halfway leaves the caller's keys as they
    // were.
    KxSessionKeys fresh;
    const bool ok = x25519_scalarmult(dh, ephemeral_secret, peer_public_key) &&
                    derive_keys(fresh.rx, fresh.tx, dh);
    if (ok)
        keys = fresh;
    secure_zero(dh, sizeof dh);
    secure_zero(&fresh, sizeof fresh);
    return ok;
}

bool kx_n_1(KxSessionKeys& keys, std::uint8_t packet1[KX_N_PACKET1_BYTES],
            const std::uint8_t peer_public_key[KX_PUBLIC_KEY_BYTES]) {
    std::uint8_t eph_sk[KX_SECRET_KEY_BYTES];
    if (!random_bytes(eph_sk, sizeof eph_sk))
        return false;
    const bool ok = kx_n_1_with_ephemeral(keys, packet1, peer_public_key, eph_sk);
    secure_zero(eph_sk, sizeof eph_sk);
    return ok;
}

bool kx_n_2(KxSessionKeys& keys, const std::uint8_t packet1[KX_N_PACKET1_BYTES],
            const std::uint8_t static_secret_key[KX_SECRET_KEY_BYTES]) {
    std::uint8_t dh[X25519_BYTES];
    KxSessionKeys fresh;
    // tx and rx are passed in the opposite order from the initiator: subkey 0 is the initiator's
    // rx and this side's tx.
    const bool ok =
        x25519_scalarmult(dh, static_secret_key, packet1) && derive_keys(fresh.tx, fresh.rx, dh);
    if (ok)
        keys = fresh;
    secure_zero(dh, sizeof dh);
    secure_zero(&fresh, sizeof fresh);
    return ok;
}

} // namespace logging::seal
