// Protected values in log lines.
//
// protect_text() seals a line's text to the build's log-data public key
// (TARVIK_LOG_DATA_PUBLIC_KEY) with libhydrogen's N-variant key exchange and
// secretbox, so only the holder of the matching secret key can read it:
//
//   "[DATA]" + hex(packet1, 32 bytes) + hex(secretbox(text), n + 36 bytes)
//
// or exactly "[DATA SAVE FAILED]" when the key exchange is refused. The key
// exchange runs once per process (thread-safe) and is retried on the next
// protected line after a failure. Never throws for a cryptographic failure.
#pragma once

#include <string>
#include <string_view>

namespace logging {

std::string protect_text(std::string_view text);

} // namespace logging
