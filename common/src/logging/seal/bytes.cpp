#include "logging/seal/bytes.h"

namespace logging::seal {

void secure_zero(void* p, std::size_t len) {
    // Stores through a volatile pointer are observable behaviour, so they
    // survive dead-store elimination.
    volatile std::uint8_t* v = static_cast<volatile std::uint8_t*>(p);
    for (std::size_t i = 0; i < len; ++i)
        v[i] = 0;
}

bool equal_constant_time(const std::uint8_t* a, const std::uint8_t* b, std::size_t len) {
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < len; ++i)
        diff = static_cast<std::uint8_t>(diff | (a[i] ^ b[i]));
    return diff == 0;
}

bool is_zero_constant_time(const std::uint8_t* p, std::size_t len) {
    std::uint8_t acc = 0;
    for (std::size_t i = 0; i < len; ++i)
        acc = static_cast<std::uint8_t>(acc | p[i]);
    return acc == 0;
}

} // namespace logging::seal
