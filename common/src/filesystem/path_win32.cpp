/*
 * Binds the native path form to Windows parsing and wide-character printing.
 */
#include "filesystem/path.h"

namespace tarvik::filesystem {

path parse_native(std::string_view text) {
    return parse_windows(text);
}
native_string_t os_string(const path& p) {
    return native_wstring(p);
}

} // namespace tarvik::filesystem
