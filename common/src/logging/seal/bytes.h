// Byte helpers shared by the sealing primitives: little-endian word access,
// wiping of secrets, and comparison without early exit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace logging::seal {

inline std::uint32_t load32_le(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void store32_le(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

inline void store64_le(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Overwrites len bytes with zeros in a way the optimiser may not drop, even
// when the buffer is not read again (keys and plaintext on the stack).
void secure_zero(void* p, std::size_t len);

// True when a and b hold the same len bytes. The time taken depends on len
// only, never on where the first difference is (authentication tags).
bool equal_constant_time(const std::uint8_t* a, const std::uint8_t* b, std::size_t len);

// True when all len bytes are zero, again without data-dependent branches.
bool is_zero_constant_time(const std::uint8_t* p, std::size_t len);

} // namespace logging::seal
