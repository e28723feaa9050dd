// The one source of random bytes for the sealing (internal header).
//
// Only two operations draw: the key exchange (32 bytes, the ephemeral secret)
// and the secretbox (20 bytes, the IV), each once, before any other work.
// Tests replace the source to replay recorded draws exactly.
//
// The bytes come from a generator in user space, one per thread, as
// libhydrogen's own: a Gimli sponge seeded with 48 bytes of the operating
// system's source, whose rate is squeezed 256 bytes at a time. A system call
// per IV was a fifth of the time of a seal; this is 17 permutations per 256
// bytes, under two per IV (libhydrogen's generator spends three). After
// every 256 bytes the state is ratcheted (rate cleared, a counter absorbed,
// permuted), and bytes are wiped from the pool as they are handed out, so a
// copy of the memory taken later does not give back the bytes already used.
//
// A child process made by fork() starts with a copy of its parent's
// generator; it reseeds from the operating system before its first draw, so
// parent and child never hand out the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace logging::seal {

// Fills out with len bytes. False when no random bytes could be had; the
// caller must then not go on with whatever out holds.
using RandomSource = std::function<bool(std::uint8_t* out, std::size_t len)>;

// The platform's cryptographic source: getrandom(2) on Linux, the system
// preferred RNG of BCryptGenRandom on Windows. What seeds the generator.
bool os_random_bytes(std::uint8_t* out, std::size_t len);

// A number that changes in the child of every fork() (POSIX); a generator
// seeded under another number is seeded again. Always 0 on Windows, which
// has no fork.
std::uint64_t fork_generation();

// Draws from the installed source: this thread's generator unless replaced.
// False only when the generator could not be seeded.
bool random_bytes(std::uint8_t* out, std::size_t len);

// Replaces the process-wide source; an empty function restores the
// generator. Returns the source that was installed before. Meant for tests.
RandomSource set_random_source(RandomSource source);

} // namespace logging::seal
