// Bytes as text for the tests: hex for test vectors, base64 as minisign writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::test {

// Two digits make one byte, the high one first: "af" gives 10 and 15, so 0xaf. An odd last digit
// is dropped, and other characters are not detected, so callers must pass plain hex.
inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    // The 0x20 bit folds capitals into small letters: 'F' becomes 'f', which gives 15.
    const auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    }
    return out;
}

inline std::string to_hex(const std::uint8_t* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

template <typename Bytes>
std::string to_hex(const Bytes& bytes) {
    return to_hex(bytes.data(), bytes.size());
}

constexpr std::string_view BASE64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

inline std::string base64(const std::string& bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Bytes in this group: 3, or 1 or 2 at the end.
        const std::size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
        std::uint32_t acc = 0;
        for (std::size_t j = 0; j < 3; ++j) {
            // Missing bytes enter as zeros, so the shifts below can count on 24 bits.
            acc = acc << 8 | (j < n ? static_cast<std::uint8_t>(bytes[i + j]) : 0u);
        }
        for (std::size_t j = 0; j < 4; ++j) {
            // n bytes fill n + 1 characters: one byte gives two and "==".
            out += j <= n ? BASE64[(acc >> (18 - 6 * j)) & 63] : '=';
        }
    }
    return out;
}

// Up to the first character outside the alphabet.
inline std::string unbase64(const std::string& text) {
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        const std::size_t value = BASE64.find(c);
        if (value == std::string_view::npos) {
            break;
        }
        // Used bits are not cleared: they move up and out, and the cast below keeps only the low
        // eight.
        acc = acc << 6 | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>(acc >> bits);
        }
    }
    return out;
}

} // namespace tarvik::test
