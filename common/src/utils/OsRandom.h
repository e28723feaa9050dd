// One 32-bit value from the operating system's cryptographic random source:
// rand_s on Windows, getrandom(2) elsewhere. Throws std::system_error when
// the source fails; never falls back to a weaker generator.
#pragma once

#include <cstdint>

std::uint32_t os_random_u32();
