// The recipient's side of a protected log value, for tests: opens
// "[DATA]" + hex(packet1) + hex(secretbox) with the recipient secret key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvik::test {

// The clear text, or nothing when the value is not a well-formed seal for
// this key and context (bad prefix or hex, too short, rejected packet1,
// failed authentication).
std::optional<std::string> open_sealed(std::string_view sealed,
                                       const std::uint8_t recipient_secret_key[32],
                                       std::string_view context);

} // namespace tarvik::test
