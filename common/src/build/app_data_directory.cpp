#include "build/app_data_folder.h"
#include "build/build_info.h"

#include <vector>

namespace tarvik {

filesystem::path app_data_directory() {
    const std::optional<filesystem::path> folder = detail::user_app_data_folder();
    if (!folder)
        return filesystem::parse_windows(".");
    return filesystem::join(*folder, build_info().app_data_name);
}

bool make_app_data_directory(const filesystem::path& directory) {
    if (directory.empty())
        return true;
    try {
        // The usual case, a folder made by an earlier run, costs one call.
        if (detail::is_own_folder(directory))
            return true;
        std::vector<filesystem::path> missing;
        for (filesystem::path p = directory; !p.components.empty(); p = filesystem::parent_path(p))
            missing.push_back(p);
        for (auto it = missing.rbegin(); it != missing.rend(); ++it)
            detail::make_folder(*it);
        return detail::is_own_folder(directory);
    } catch (...) {
        // A path the platform cannot take (the checked conversion), or no
        // memory: no folder there.
        return false;
    }
}

} // namespace tarvik
