// X25519 as libhydrogen computes it.
//
// Secret keys are 32 raw bytes and are clamped on every use. The u
// coordinate is read as a 256-bit little-endian number INCLUDING bit 255 and
// reduced mod 2^255 - 19; RFC 7748 clears that bit first, libhydrogen does
// not, and the sealed log format depends on matching libhydrogen. A result of
// all zeros (small-order or zero input) fails.
//
// The ladder, the conditional swaps and the field arithmetic run in time that
// does not depend on the secret scalar.
#pragma once

#include <cstddef>
#include <cstdint>

namespace logging::seal {

constexpr std::size_t X25519_BYTES = 32;

// out = clamp(scalar) * u. False, with out all zero, when the result is zero.
bool x25519_scalarmult(std::uint8_t out[X25519_BYTES], const std::uint8_t scalar[X25519_BYTES],
                       const std::uint8_t u[X25519_BYTES]);

// out = clamp(scalar) * 9, the public key of a secret key. Cannot fail.
void x25519_scalarmult_base(std::uint8_t out[X25519_BYTES],
                            const std::uint8_t scalar[X25519_BYTES]);

} // namespace logging::seal
