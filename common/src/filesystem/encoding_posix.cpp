#include "filesystem/encoding.h"

namespace tarvik::filesystem {

// POSIX names and arguments are bytes that are taken to be UTF-8 already.
std::string native_to_utf8_unchecked(const native_string_t& text) {
    return text;
}

native_string_t utf8_to_native_unchecked(std::string_view text) {
    return native_string_t(text);
}

} // namespace tarvik::filesystem
