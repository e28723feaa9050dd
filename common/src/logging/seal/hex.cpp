#include "logging/seal/hex.h"

#include "logging/seal/bytes.h"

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
    const std::size_t start = out.size();
    out.resize(start + 2 * bin_len);
    write_hex_digits(&out[start], bin, bin_len);
}

void write_hex_digits_portable(char* out, const std::uint8_t* bin, std::size_t bin_len) {
    std::size_t i = 0;
    // Four bytes at a time: the eight nibbles spread over the bytes of a
    // 64-bit word, high nibble first, and each becomes '0' + n, plus 39 more
    // ('a' - '0' - 10) for n > 9, the nibbles to which adding 6 carries into
    // bit 4.
    for (; i + 4 <= bin_len; i += 4, out += 8) {
        std::uint64_t v = load32_le(bin + i);
        v = (v | v << 16) & 0x0000ffff0000ffffu;
        v = (v | v << 8) & 0x00ff00ff00ff00ffu; // byte k at byte 2k
        const std::uint64_t nibbles =
            ((v >> 4) & 0x000f000f000f000fu) | ((v & 0x000f000f000f000fu) << 8);
        const std::uint64_t over_9 = ((nibbles + 0x0606060606060606u) >> 4) & 0x0101010101010101u;
        store64_le(reinterpret_cast<std::uint8_t*>(out),
                   nibbles + 0x3030303030303030u + over_9 * 39);
    }
    static constexpr char digits[] = "0123456789abcdef";
    for (; i < bin_len; ++i, out += 2) {
        out[0] = digits[bin[i] >> 4];
        out[1] = digits[bin[i] & 0x0f];
    }
}

} // namespace logging::seal
