// Processors other than x86-64 write hex digits four bytes at a time.
#include "logging/seal/hex.h"

namespace logging::seal {

void write_hex_digits(char* out, const std::uint8_t* bin, std::size_t bin_len) {
    write_hex_digits_portable(out, bin, bin_len);
}

} // namespace logging::seal
