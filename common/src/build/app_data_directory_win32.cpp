#include "build/app_data_folder.h"

#include "filesystem/windows/windows_support.h"

#include <shlobj.h>

#include <cwchar>
#include <string>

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

void make_folder(const filesystem::path& folder) {
    const std::wstring name = filesystem::native_wstring(folder);
    const DWORD saved = GetLastError();
    // Default security: the folder inherits the profile's ACLs, which keep
    // it the user's.
    CreateDirectoryW(name.c_str(), nullptr);
    SetLastError(saved);
}

bool is_own_folder(const filesystem::path& folder) {
    const std::wstring name = filesystem::native_wstring(folder);
    const DWORD saved = GetLastError();
    const DWORD attributes = GetFileAttributesW(name.c_str());
    SetLastError(saved);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

} // namespace tarvik::detail
