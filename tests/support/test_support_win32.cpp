#include "scoped_env.h"
#include "test_support.h"

#include "filesystem/encoding.h"
#include "filesystem/windows/windows_support.h"

#include <cstdlib>

namespace tarvik::test {

bool running_under_wine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool make_fifo(const std::filesystem::path&) {
    return false;
}

// Both copies are set: the process block (what CreateProcessW hands to a
// child and GetEnvironmentVariableW reads) and the C runtime's (what getenv
// and _wgetenv read). For the C runtime an empty value removes the variable,
// so an empty value cannot be set here.
void set_environment_variable(const std::string& name, const std::optional<std::string>& value) {
    const std::wstring wide_name = tarvik::filesystem::utf8_to_wide(name);
    if (value) {
        const std::wstring wide_value = tarvik::filesystem::utf8_to_wide(*value);
        ::SetEnvironmentVariableW(wide_name.c_str(), wide_value.c_str());
        ::_wputenv_s(wide_name.c_str(), wide_value.c_str());
    } else {
        ::SetEnvironmentVariableW(wide_name.c_str(), nullptr);
        ::_wputenv_s(wide_name.c_str(), L"");
    }
}

// Read wide so that a value outside the ANSI code page comes back intact.
std::optional<std::string> environment_variable(const std::string& name) {
    const std::wstring wide_name = tarvik::filesystem::utf8_to_wide(name);
    if (const wchar_t* value = ::_wgetenv(wide_name.c_str()))
        return tarvik::filesystem::wide_to_utf8(value);
    return std::nullopt;
}

} // namespace tarvik::test
