// The Gimli permutation over a 48-byte state, as libhydrogen uses it: every
// call first XORs a one-byte domain tag into the last state byte.
//
// The state is 48 bytes (word i = little-endian bytes 4i..4i+3). One call
// here is one permutation by the engine gimli_engine() chose; code that runs
// many in a row uses the engine's loops (gimli_engine.h), which keep the
// state in registers between them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace logging::seal {

constexpr std::size_t GIMLI_STATE_BYTES = 48;
constexpr std::size_t GIMLI_RATE_BYTES = 16;

// Domain tags XORed into byte 47 before a permutation.
enum class GimliTag : std::uint8_t {
    NONE = 0x00,    // hash absorb and squeeze
    HEADER = 0x01,  // secretbox context and IV blocks
    PAYLOAD = 0x02, // secretbox message blocks
    FINAL = 0x08,   // secretbox MAC finalisation
    FINAL0 = 0xf8,  // secretbox SIV finalisation
    KEY0 = 0xfe,    // secretbox key blocks of the SIV pass
    KEY = 0xff,     // secretbox key blocks of the encryption pass
};

// state[47] ^= tag, then the 24-round permutation.
void gimli_permute(std::uint8_t state[GIMLI_STATE_BYTES], GimliTag tag);

// Closes the current rate block: pos bytes of it are in use (0..15).
// Sponge padding with a one-byte domain: XOF 0x0f for the hash and the SIV
// pass, AEAD 0x00 for the encryption pass. Does not permute.
constexpr std::uint8_t PAD_DOMAIN_XOF = 0x0f;
constexpr std::uint8_t PAD_DOMAIN_AEAD = 0x00;
void gimli_pad(std::uint8_t state[GIMLI_STATE_BYTES], std::size_t pos, std::uint8_t domain);

} // namespace logging::seal
