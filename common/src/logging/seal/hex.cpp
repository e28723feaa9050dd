/*
 * Converts between bytes and hex text. Decoding stops at the first bad pair, while encoding keeps
 * what the string already holds and writes after it.
 */
#include "logging/seal/hex.h"

namespace logging::seal {
namespace {

int digit_value(char ch) {
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

} // namespace

long hex2bin(std::uint8_t* bin, std::size_t bin_maxlen, std::string_view hex) {
    std::size_t written = 0;
    std::size_t i = 0;
    // Written as i + 1 < size() because size() - 1 would wrap for an empty string; empty input
    // returns 0.
    for (; i + 1 < hex.size(); i += 2) {
        const int hi = digit_value(hex[i]);
        const int lo = digit_value(hex[i + 1]);
        if (hi < 0 || lo < 0 || written == bin_maxlen)
            return -1;
        // The digits '3' and 'f' give 3 << 4 | 15 = 0x3f.
        bin[written++] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    if (i != hex.size())
        return -1; // a lone last digit (or a bad character there)
    return static_cast<long>(written);
}

void append_bin2hex(std::string& out, const std::uint8_t* bin, std::size_t bin_len) {
    static constexpr char digits[] = "0123456789abcdef";
    const std::size_t start = out.size();
    out.resize(start + 2 * bin_len);
    for (std::size_t i = 0; i < bin_len; ++i) {
        out[start + 2 * i] = digits[bin[i] >> 4];
        out[start + 2 * i + 1] = digits[bin[i] & 0x0f];
    }
}

} // namespace logging::seal
