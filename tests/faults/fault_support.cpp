/*
 * Lists a directory's entry names in sorted order; an error ends the listing early, so an
 * unreadable directory gives an empty list.
 */
#include "fault_platform.h"

#include <algorithm>

namespace tarvik::faults {

std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace tarvik::faults
