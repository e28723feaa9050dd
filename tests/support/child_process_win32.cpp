/*
 * Finds programs beside the test executable and runs a program to its end, converting between the
 * tests' UTF-8 strings and the wide strings of the Windows calls.
 */
#include "child_process.h"

#include "filesystem/encoding.h"
#include "filesystem/windows/windows_support.h"

namespace tarvik::test {
namespace {

// Enough quoting for the tests' arguments (paths without quotes).
std::wstring quoted(const std::string& arg) {
    return L"\"" + tarvik::filesystem::utf8_to_wide(arg) + L"\"";
}

} // namespace

std::string sibling_executable(const std::string& file_name) {
    wchar_t buffer[MAX_PATH];
    const DWORD size = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    // A path that does not fit is cut and reported as MAX_PATH characters, so that size counts as
    // failure.
    if (size == 0 || size >= MAX_PATH)
        return file_name;
    std::string self = tarvik::filesystem::wide_to_utf8(std::wstring_view(buffer, size));
    return self.substr(0, self.find_last_of("\\/") + 1) + file_name;
}

int run_child(const std::string& program, const std::vector<std::string>& args) {
    // The program's name comes first because the child takes it as argv[0]: a.exe with the
    // argument x y gives "a.exe" "x y". CreateProcessW may write into this buffer, so it must not
    // be const.
    std::wstring command_line = quoted(program);
    for (const std::string& arg : args)
        command_line += L" " + quoted(arg);
    const std::wstring application = tarvik::filesystem::utf8_to_wide(program);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                          nullptr, nullptr, &startup, &process))
        return -1;
    ::CloseHandle(process.hThread);
    // Stays or becomes -1 when the wait or the query fails.
    DWORD code = static_cast<DWORD>(-1);
    if (::WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        !::GetExitCodeProcess(process.hProcess, &code))
        code = static_cast<DWORD>(-1);
    ::CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

} // namespace tarvik::test
