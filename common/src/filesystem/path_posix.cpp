/*
 * Binds the native path form to the POSIX parser and printer.
 */
#include "filesystem/path.h"

namespace tarvik::filesystem {

path parse_native(std::string_view text) {
    return parse_posix(text);
}
native_string_t os_string(const path& p) {
    return posix_string(p);
}

} // namespace tarvik::filesystem
