#include "filesystem/encoding.h"

#include <utf8.h>

#include <cstdint>
#include <iterator>

namespace tarvik::filesystem {
namespace {

constexpr char32_t replacement_character = 0xFFFD;

// Number of bytes a UTF-8 sequence announces by its lead byte; 0 for bytes
// that cannot lead (continuation bytes and F8..FF).
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    if ((lead >> 5) == 0x6)
        return 2;
    if ((lead >> 4) == 0xE)
        return 3;
    if ((lead >> 3) == 0x1E)
        return 4;
    return 0;
}

bool is_lead_surrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_trail_surrogate(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

template <typename Out>
void append_utf16(char32_t cp, Out& out) {
    using unit = typename Out::value_type;
    if (cp > 0xFFFF) {
        cp -= 0x10000;
        out.push_back(static_cast<unit>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<unit>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<unit>(cp));
    }
}

// Trusts the continuation bytes (they are not checked), but never reads past
// the end: a lead byte that announces more bytes than remain ends the text
// with U+FFFD. Bytes that cannot lead and values beyond U+10FFFF also become
// U+FFFD, so the result is always well-formed UTF-16 apart from surrogate
// values that were spelled out in the input.
template <typename Out>
Out utf8_to_utf16_lenient(std::string_view text) {
    Out out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = sequence_length(lead);
        if (length == 0) {
            append_utf16(replacement_character, out);
            ++i;
            continue;
        }
        if (length > text.size() - i) {
            append_utf16(replacement_character, out);
            break;
        }
        auto trail = [&](std::size_t k) {
            return static_cast<char32_t>(static_cast<unsigned char>(text[i + k]) & 0x3Fu);
        };
        char32_t cp = 0;
        switch (length) {
        case 1:
            cp = lead;
            break;
        case 2:
            cp = ((lead & 0x1Fu) << 6) | trail(1);
            break;
        case 3:
            cp = ((lead & 0x0Fu) << 12) | (trail(1) << 6) | trail(2);
            break;
        default:
            cp = ((lead & 0x07u) << 18) | (trail(1) << 12) | (trail(2) << 6) | trail(3);
            break;
        }
        if (cp > 0x10FFFF)
            cp = replacement_character;
        append_utf16(cp, out);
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

// The unchecked direction feeds log lines, so its output is always valid
// UTF-8: a surrogate without its partner (a lead at the very end or before
// something that is not a trail, or a trail on its own) becomes U+FFFD and
// the unit after it is kept.
template <typename Unit>
std::string utf16_to_utf8_lenient(const Unit* data, std::size_t size) {
    std::string out;
    out.reserve(size);
    std::size_t i = 0;
    while (i < size) {
        const auto unit = static_cast<char32_t>(static_cast<std::uint16_t>(data[i]));
        if (is_lead_surrogate(unit) && i + 1 < size) {
            const auto next = static_cast<char32_t>(static_cast<std::uint16_t>(data[i + 1]));
            if (is_trail_surrogate(next)) {
                append_utf8(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00), out);
                i += 2;
                continue;
            }
        }
        if (is_lead_surrogate(unit) || is_trail_surrogate(unit))
            append_utf8(replacement_character, out);
        else
            append_utf8(unit, out);
        ++i;
    }
    return out;
}

// A 32-bit wchar_t (Linux) may hold a whole code point where Windows would
// hold a surrogate pair; split those instead of cutting them to 16 bits. A
// value beyond U+10FFFF is no character at all: the checked form throws as
// utfcpp does for one, the unchecked form makes it U+FFFD.
std::u16string wide_to_utf16_units(std::wstring_view text, bool checked) {
    std::u16string units;
    units.reserve(text.size());
    for (const wchar_t c : text) {
        const auto value = static_cast<std::uint32_t>(c);
        if (value <= 0xFFFF) {
            units.push_back(static_cast<char16_t>(value));
        } else if (value <= 0x10FFFF) {
            append_utf16(static_cast<char32_t>(value), units);
        } else if (checked) {
            throw utf8::invalid_code_point(value);
        } else {
            units.push_back(static_cast<char16_t>(replacement_character));
        }
    }
    return units;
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
    return utf16_to_utf8(wide_to_utf16_units(text, true));
}

std::wstring utf8_to_wide_unchecked(std::string_view text) {
    return utf8_to_utf16_lenient<std::wstring>(text);
}

std::string wide_to_utf8_unchecked(std::wstring_view text) {
    const std::u16string units = wide_to_utf16_units(text, false);
    return utf16_to_utf8_lenient(units.data(), units.size());
}

} // namespace tarvik::filesystem
