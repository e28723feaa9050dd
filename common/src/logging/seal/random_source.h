// The one source of random bytes for the sealing (internal header).
//
// Only two operations draw: the key exchange (32 bytes, the ephemeral secret)
// and the secretbox (20 bytes, the IV), each once, before any other work.
// The bytes come from the operating system; tests replace the source to
// replay recorded draws exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace logging::seal {

// Fills out with len bytes. False when no random bytes could be had; the
// caller must then not go on with whatever out holds.
using RandomSource = std::function<bool(std::uint8_t* out, std::size_t len)>;

// The platform's cryptographic source: getrandom(2) on Linux, the system
// preferred RNG of BCryptGenRandom on Windows.
bool os_random_bytes(std::uint8_t* out, std::size_t len);

// Draws from the installed source (the OS source unless replaced).
bool random_bytes(std::uint8_t* out, std::size_t len);

// Replaces the process-wide source; an empty function restores the OS
// source. Returns the source that was installed before. Meant for tests.
RandomSource set_random_source(RandomSource source);

} // namespace logging::seal
