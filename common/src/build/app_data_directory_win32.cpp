#include "build/app_data_folder.h"

#include "filesystem/windows/windows_support.h"

#include <shlobj.h>

#include <cwchar>

namespace tarvik::detail {

std::optional<filesystem::path> user_app_data_folder() {
    // CSIDL_APPDATA | CSIDL_FLAG_CREATE: the roaming folder, created by the
    // shell when it is missing; SHGFP_TYPE_CURRENT.
    constexpr int folder = CSIDL_APPDATA | CSIDL_FLAG_CREATE;
    static_assert(folder == 0x801A);
    wchar_t buffer[MAX_PATH] = {};
    if (SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, buffer) != S_OK)
        return std::nullopt;
    return filesystem::from_wide(std::wstring_view(buffer, wcsnlen(buffer, MAX_PATH)));
}

} // namespace tarvik::detail
