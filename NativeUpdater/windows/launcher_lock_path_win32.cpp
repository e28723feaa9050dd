#include "../launcher_lock_path.h"

namespace tarvik::updater {

// The mark is a named mutex on Windows: there is no file.
std::string launcher_lock_file(const std::string&) {
    return {};
}

} // namespace tarvik::updater
