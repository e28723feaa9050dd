/*
 * Gives nginx the folder's path unchanged, with no translation needed.
 */
#include "served_path.h"

std::string served_path(const std::filesystem::path& folder) {
    return folder.string();
}
