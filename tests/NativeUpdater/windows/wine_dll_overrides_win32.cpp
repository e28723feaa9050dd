#include "../wine_dll_overrides.h"

#include "filesystem/encoding.h"
#include "filesystem/windows/windows_support.h"

namespace tarvik::updater::test {

std::string set_wine_native_first(const std::string& program,
                                  const std::vector<std::string>& dlls) {
    const std::wstring app = L"Software\\Wine\\AppDefaults\\" + filesystem::utf8_to_wide(program);
    const std::wstring overrides = app + L"\\DllOverrides";
    LSTATUS status = RegDeleteTreeW(HKEY_CURRENT_USER, app.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
        return "RegDeleteTreeW failed with error " + std::to_string(status);
    if (dlls.empty())
        return "";
    HKEY key = nullptr;
    status = RegCreateKeyExW(HKEY_CURRENT_USER, overrides.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                             nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
        return "RegCreateKeyExW failed with error " + std::to_string(status);
    const std::wstring order = L"native,builtin";
    for (const auto& dll : dlls) {
        // Overrides name a DLL without its extension.
        std::wstring name = filesystem::utf8_to_wide(dll);
        if (name.size() > 4 && name.compare(name.size() - 4, 4, L".dll") == 0)
            name.resize(name.size() - 4);
        status = RegSetValueExW(key, name.c_str(), 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(order.c_str()),
                                static_cast<DWORD>((order.size() + 1) * sizeof(wchar_t)));
        if (status != ERROR_SUCCESS)
            break;
    }
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? ""
                                   : "RegSetValueExW failed with error " + std::to_string(status);
}

} // namespace tarvik::updater::test
