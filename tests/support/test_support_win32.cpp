#include "test_support.h"

#include "filesystem/windows/windows_support.h"

namespace tarvik::test {

bool running_under_wine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

} // namespace tarvik::test
