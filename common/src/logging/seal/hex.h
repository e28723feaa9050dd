// Hexadecimal text as libhydrogen's hydro_hex2bin / hydro_bin2hex handle it
// (without their "ignore" and "end" options).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace logging::seal {

// Decodes hex (0-9, a-f, A-F, two digits per byte, high nibble first) into
// bin. Returns the number of bytes written, or -1 when a character is not a
// hex digit, the digit count is odd, or more than bin_maxlen bytes would
// result; bytes written before the error stay in bin. Fewer bytes than
// bin_maxlen is not an error: callers that need an exact size compare the
// result with it.
long hex2bin(std::uint8_t* bin, std::size_t bin_maxlen, std::string_view hex);

// Appends two lower-case digits per byte to out.
void append_bin2hex(std::string& out, const std::uint8_t* bin, std::size_t bin_len);

// Writes the 2 * bin_len digits to out (no terminating NUL). A seal is
// mostly hex digits, so this is done many bytes at a time, without a table
// or a branch: sixteen with SSE2 on x86-64 (hex_digits_sse2.cpp), four with
// 64-bit words elsewhere (write_hex_digits_portable). A byte at a time it
// took a tenth of a 1 KiB seal.
void write_hex_digits(char* out, const std::uint8_t* bin, std::size_t bin_len);
void write_hex_digits_portable(char* out, const std::uint8_t* bin, std::size_t bin_len);

inline std::string bin2hex(const std::uint8_t* bin, std::size_t bin_len) {
    std::string out;
    append_bin2hex(out, bin, bin_len);
    return out;
}

} // namespace logging::seal
