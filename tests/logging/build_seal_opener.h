// Opening what protect_text() sealed in this build, for the protected-line
// tests: the recipient secret key is looked up in the shared vectors by the
// build's public key (the development default is a vector key pair).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvik::test {

// False when the build's key pair is not among the vectors (a product key)
// or the build has no opener.
bool can_open_build_seals();
// The clear text of a "[DATA]..." value sealed by this build.
std::optional<std::string> open_build_seal(std::string_view sealed);

} // namespace tarvik::test
