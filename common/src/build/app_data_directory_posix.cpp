#include "build/app_data_folder.h"

#include <cstdlib>

namespace tarvik::detail {

// The product keeps its files in ~/.velmora_caverns on POSIX systems, next to
// the launcher's own.
std::optional<filesystem::path> user_app_data_folder() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0')
        return std::nullopt;
    return filesystem::parse_posix(home);
}

} // namespace tarvik::detail
