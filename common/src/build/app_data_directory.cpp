/*
 * Forms the product's per-user directory by joining a dotted product id to the folder the platform
 * lookup returns.
 */
#include "build/app_data_folder.h"
#include "build/build_info.h"

namespace tarvik {

filesystem::path app_data_directory() {
    const std::optional<filesystem::path> folder = detail::user_app_data_folder();
    if (!folder)
        return filesystem::parse_windows(".");
    return filesystem::join(*folder, "." + build_info().product_id);
}

} // namespace tarvik
