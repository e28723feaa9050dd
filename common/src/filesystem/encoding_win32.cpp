#include "filesystem/encoding.h"

namespace tarvik::filesystem {

// Windows hands out UTF-16 (wchar_t) command lines and names.
std::string native_to_utf8_unchecked(const native_string_t& text) {
    return wide_to_utf8_unchecked(text);
}

native_string_t utf8_to_native_unchecked(std::string_view text) {
    return utf8_to_wide_unchecked(text);
}

} // namespace tarvik::filesystem
