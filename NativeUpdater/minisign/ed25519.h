// Ed25519 signature verification (RFC 8032), as strict as libsodium's
// crypto_sign_verify_detached: a signature is refused when S is not below the
// group order L, when R or the public key A lies in the small-order blacklist
// (whatever the sign bit), when A's y is not below p or A is not on the
// curve, and unless [S]B - [k]A encodes to exactly R (k = SHA-512(R || A ||
// message) mod L), so a non-canonical R never verifies. Verification only:
// nothing here handles secrets, so nothing needs to run in constant time.
#pragma once

#include "minisign/blake2b.h"
#include "minisign/sha512.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarvik::minisign::ed25519 {

using public_key = std::array<std::uint8_t, 32>;
using signature = std::array<std::uint8_t, 64>;

bool verify(const signature& sig, const std::uint8_t* message, std::size_t size,
            const public_key& key);

// The same check with the message given in pieces, so a large file need not
// be held in memory.
class verifier {
public:
    verifier(const signature& sig, const public_key& key);
    void update(const void* data, std::size_t size);
    // update() that also hands the same bytes to `also`, in one pass.
    void update_with(blake2b& also, const std::uint8_t* data, std::size_t size);
    bool final();

private:
    signature sig_;
    public_key key_;
    sha512 hash_;
};

// The encoding checks on their own (for the tests).
bool scalar_is_canonical(const std::uint8_t* s);   // s < L
bool point_is_canonical(const std::uint8_t* p);    // y < p
bool point_has_small_order(const std::uint8_t* p); // on libsodium's blacklist

} // namespace tarvik::minisign::ed25519
