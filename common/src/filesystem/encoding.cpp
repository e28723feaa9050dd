#include "filesystem/encoding.h"

#include <utf8.h>

#include <cstdint>
#include <iterator>

namespace tarvik::filesystem {
namespace {

constexpr char32_t replacement_character = 0xFFFD;

// Number of bytes a UTF-8 sequence announces by its lead byte; 1 for bytes
// that cannot lead (they are passed through as one unit).
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    if ((lead >> 5) == 0x6)
        return 2;
    if ((lead >> 4) == 0xE)
        return 3;
    if ((lead >> 3) == 0x1E)
        return 4;
    return 1;
}

template <typename Out>
void append_utf16_unit_pair(char32_t cp, Out& out) {
    if (cp > 0xFFFF) {
        cp -= 0x10000;
        out.push_back(static_cast<typename Out::value_type>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<typename Out::value_type>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<typename Out::value_type>(cp));
    }
}

template <typename Out>
Out utf8_to_utf16_lenient(std::string_view text) {
    Out out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = sequence_length(lead);
        if (i + length > text.size()) {
            // The lead byte promises more than the input holds.
            out.push_back(static_cast<typename Out::value_type>(replacement_character));
            break;
        }
        char32_t cp = 0;
        switch (length) {
        case 1:
            cp = lead;
            break;
        case 2:
            cp = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            break;
        case 3:
            cp = ((lead & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
            break;
        default:
            cp = ((lead & 0x07u) << 18) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 12) |
                 ((static_cast<unsigned char>(text[i + 2]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(text[i + 3]) & 0x3Fu);
            break;
        }
        if (cp > 0x10FFFF)
            cp = replacement_character;
        append_utf16_unit_pair(cp, out);
        i += length;
    }
    return out;
}

void append_utf8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

template <typename Unit>
std::string utf16_to_utf8_lenient(const Unit* data, std::size_t size) {
    std::string out;
    out.reserve(size);
    std::size_t i = 0;
    while (i < size) {
        const auto unit = static_cast<char32_t>(static_cast<std::uint16_t>(data[i]));
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 >= size) {
                // A lone lead surrogate at the very end: nothing to pair with.
                append_utf8(replacement_character, out);
                break;
            }
            const auto trail = static_cast<char32_t>(static_cast<std::uint16_t>(data[i + 1]));
            append_utf8(0x10000 + ((unit - 0xD800) << 10) + (trail & 0x3FF), out);
            i += 2;
        } else {
            append_utf8(unit, out);
            i += 1;
        }
    }
    return out;
}

} // namespace

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    utf8::utf8to16(text.begin(), text.end(), std::back_inserter(out));
    return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    utf8::utf16to8(text.begin(), text.end(), std::back_inserter(out));
    return out;
}

std::u16string utf8_to_utf16_unchecked(std::string_view text) {
    return utf8_to_utf16_lenient<std::u16string>(text);
}

std::string utf16_to_utf8_unchecked(std::u16string_view text) {
    return utf16_to_utf8_lenient(text.data(), text.size());
}

std::wstring utf8_to_wide(std::string_view text) {
    const std::u16string units = utf8_to_utf16(text);
    return std::wstring(units.begin(), units.end());
}

std::string wide_to_utf8(std::wstring_view text) {
    std::u16string units;
    units.reserve(text.size());
    for (wchar_t c : text)
        units.push_back(static_cast<char16_t>(c));
    return utf16_to_utf8(units);
}

std::wstring utf8_to_wide_unchecked(std::string_view text) {
    return utf8_to_utf16_lenient<std::wstring>(text);
}

std::string wide_to_utf8_unchecked(std::wstring_view text) {
    return utf16_to_utf8_lenient(text.data(), text.size());
}

#ifdef _WIN32
std::string native_to_utf8_unchecked(const native_string_t& text) {
    return wide_to_utf8_unchecked(text);
}
native_string_t utf8_to_native_unchecked(std::string_view text) {
    return utf8_to_wide_unchecked(text);
}
#else
std::string native_to_utf8_unchecked(const native_string_t& text) { return text; }
native_string_t utf8_to_native_unchecked(std::string_view text) {
    return native_string_t(text);
}
#endif

} // namespace tarvik::filesystem
