// The Gimli permutation and the sponge loops around it, one implementation
// per instruction set (internal header).
//
// A seal is a chain of about twenty permutations (seventy more per KiB of
// text), each waiting for the one before, so their latency is what a seal
// costs. The loops live beside the permutation so that the state stays in
// registers from one block to the next: it is read from and written back to
// the 48-byte array once per call, never byte by byte between two
// permutations (a byte store followed by a 16-byte load stalls the load).
//
// Every engine gives the same bytes as every other; gimli_engine() is the
// fastest one this processor runs, chosen once:
//
//   avx512  AVX-512VL: rotations and three-input logic in one instruction each
//   ssse3   byte shuffles for the rotation by 24, merged with the lane swaps
//   sse2    every x86-64 processor
//   portable  32-bit words, for every other processor (and the reference in tests)
//
// All functions take the state as 48 bytes, word i = little-endian bytes
// 4i..4i+3, and a one-byte tag that every permutation first XORs into byte 47.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace logging::seal {

struct GimliEngine {
    const char* name;
    // state[47] ^= tag, then the 24 rounds.
    void (*permute)(std::uint8_t state[48], std::uint8_t tag);
    // For each 16-byte block of in: rate ^= block, then permute.
    void (*absorb)(std::uint8_t state[48], const std::uint8_t* in, std::size_t blocks,
                   std::uint8_t tag);
    // For each block: out = rate ^ in and the rate takes out (a duplex
    // encryption), then permute. out may be in.
    void (*encrypt)(std::uint8_t state[48], std::uint8_t* out, const std::uint8_t* in,
                    std::size_t blocks, std::uint8_t tag);
    // For each block: out = rate ^ in and the rate takes in, then permute.
    // out may be in.
    void (*decrypt)(std::uint8_t state[48], std::uint8_t* out, const std::uint8_t* in,
                    std::size_t blocks, std::uint8_t tag);
    // For each block: permute, then out = rate.
    void (*squeeze)(std::uint8_t state[48], std::uint8_t* out, std::size_t blocks,
                    std::uint8_t tag);
    // capacity (bytes 16..47) ^= in, then permute.
    void (*absorb_capacity)(std::uint8_t state[48], const std::uint8_t in[32], std::uint8_t tag);
};

// The engine every sealing primitive uses.
const GimliEngine& gimli_engine();

// The engines this processor can run, fastest first; the portable one is
// always there, last.
std::vector<const GimliEngine*> gimli_supported_engines();

// Makes engine the one gimli_engine() returns (nullptr: back to the
// fastest) and returns the one it replaces. For tests, which run every
// engine; not for use while other threads seal.
const GimliEngine* use_gimli_engine(const GimliEngine* engine);

// The implementations, each defined in its own file (gimli_<name>.cpp).
// Only gimli_supported_engines() decides which of them may run.
extern const GimliEngine gimli_portable_engine;
extern const GimliEngine gimli_sse2_engine;
extern const GimliEngine gimli_ssse3_engine;
extern const GimliEngine gimli_avx512_engine;

} // namespace logging::seal
