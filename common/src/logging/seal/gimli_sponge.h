// The sponge loops of a GimliEngine, written once over a "core" that holds
// the state in registers (internal header, included only by the
// gimli_<name>.cpp files).
//
// A core is a struct with:
//   State, Block                      the 48-byte state and one 16-byte block in registers
//   load(s) / store(st, s)            the state from and to its 48 bytes
//   load_block(p) / store_block(p, b) 16 bytes from and to memory (any alignment)
//   rate(st) / set_rate(st, b)        bytes 0..15 of the state
//   xor_blocks(a, b)
//   xor_capacity(st, p)               bytes 16..47 ^= 32 bytes at p
//   permute(st, tag)                  byte 47 ^= tag, then the 24 rounds
//
// Each engine file compiles these templates for its own instruction set, so
// every core must be a type in that file's unnamed namespace: the
// instantiations are then local to the file and the linker can never take
// one built for AVX-512 where the portable one was meant. For the same
// reason the vector engine files call no inline function of a header that
// other files use too (bytes.h, the standard library): the copy of it built
// with -mavx512f could be the one the whole program ends up calling.
#pragma once

#include "logging/seal/gimli_engine.h"

#include <cstddef>
#include <cstdint>

namespace logging::seal::gimli_sponge {

constexpr std::size_t BLOCK = 16;

template <class Core>
void permute(std::uint8_t state[48], std::uint8_t tag) {
    typename Core::State st = Core::load(state);
    Core::permute(st, tag);
    Core::store(st, state);
}

template <class Core>
void absorb(std::uint8_t state[48], const std::uint8_t* in, std::size_t blocks, std::uint8_t tag) {
    typename Core::State st = Core::load(state);
    for (std::size_t i = 0; i < blocks; ++i, in += BLOCK) {
        Core::set_rate(st, Core::xor_blocks(Core::rate(st), Core::load_block(in)));
        Core::permute(st, tag);
    }
    Core::store(st, state);
}

template <class Core>
void encrypt(std::uint8_t state[48], std::uint8_t* out, const std::uint8_t* in, std::size_t blocks,
             std::uint8_t tag) {
    typename Core::State st = Core::load(state);
    for (std::size_t i = 0; i < blocks; ++i, in += BLOCK, out += BLOCK) {
        const typename Core::Block c = Core::xor_blocks(Core::rate(st), Core::load_block(in));
        Core::store_block(out, c);
        Core::set_rate(st, c);
        Core::permute(st, tag);
    }
    Core::store(st, state);
}

template <class Core>
void decrypt(std::uint8_t state[48], std::uint8_t* out, const std::uint8_t* in, std::size_t blocks,
             std::uint8_t tag) {
    typename Core::State st = Core::load(state);
    for (std::size_t i = 0; i < blocks; ++i, in += BLOCK, out += BLOCK) {
        // Read before the write: out may be in.
        const typename Core::Block c = Core::load_block(in);
        Core::store_block(out, Core::xor_blocks(Core::rate(st), c));
        Core::set_rate(st, c);
        Core::permute(st, tag);
    }
    Core::store(st, state);
}

template <class Core>
void squeeze(std::uint8_t state[48], std::uint8_t* out, std::size_t blocks, std::uint8_t tag) {
    typename Core::State st = Core::load(state);
    for (std::size_t i = 0; i < blocks; ++i, out += BLOCK) {
        Core::permute(st, tag);
        Core::store_block(out, Core::rate(st));
    }
    Core::store(st, state);
}

template <class Core>
void absorb_capacity(std::uint8_t state[48], const std::uint8_t in[32], std::uint8_t tag) {
    typename Core::State st = Core::load(state);
    Core::xor_capacity(st, in);
    Core::permute(st, tag);
    Core::store(st, state);
}

template <class Core>
constexpr GimliEngine make_engine(const char* name) {
    return GimliEngine{name,           &permute<Core>, &absorb<Core>,         &encrypt<Core>,
                       &decrypt<Core>, &squeeze<Core>, &absorb_capacity<Core>};
}

} // namespace logging::seal::gimli_sponge
