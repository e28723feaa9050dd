// Processes, time and the desktop on Windows (os.h).
#include "../os.h"
// build_command_line, the quoting the launcher side shares.
#include "../NativeUpdater.h"

#include "filesystem/windows/windows_support.h"

#include <shellapi.h>

namespace tarvik::updater::os {

bool start_program(const native_string_t& program, const std::vector<native_string_t>& args) {
    std::wstring application = program;
    for (wchar_t& c : application)
        if (c == L'/')
            c = L'\\';
    std::wstring command_line = build_command_line(program, args);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // The program is named explicitly instead of being found by parsing the
    // command line: no argument text or search order can pick another one.
    if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

void open_url(const std::string& url) {
    const std::wstring wide = filesystem::utf8_to_wide_unchecked(url);
    ShellExecuteW(nullptr, nullptr, wide.c_str(), nullptr, nullptr, SW_SHOW);
}

void show_message_box(const native_string_t& text, const native_string_t& title) {
    MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_OK);
}

void sleep_for(std::chrono::milliseconds duration) {
    Sleep(static_cast<DWORD>(duration.count()));
}

bool local_time(std::time_t when, std::tm& out) {
    return localtime_s(&out, &when) == 0;
}

} // namespace tarvik::updater::os
