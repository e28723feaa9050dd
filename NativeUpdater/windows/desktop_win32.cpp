// Process start, browser and message box on Windows.
#include "../NativeUpdater.h"
#include "../UpdaterPlatform.h"

#include "filesystem/windows/windows_support.h"

#include <shellapi.h>

namespace tarvik::updater {

LaunchResult relaunch_launcher(const native_string_t& current_file,
                               std::vector<native_string_t> launcher_args) {
    std::wstring application = current_file;
    for (wchar_t& c : application)
        if (c == L'/')
            c = L'\\';
    std::wstring command_line = build_command_line(current_file, launcher_args);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // The program is named explicitly instead of being found by parsing the
    // command line: no argument text or search order can pick another one.
    if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &startup, &process))
        return {false, static_cast<std::int32_t>(GetLastError())};
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {true, 0};
}

namespace os {

void open_url(const std::string& url) {
    const std::wstring wide = filesystem::utf8_to_wide_unchecked(url);
    ShellExecuteW(nullptr, nullptr, wide.c_str(), nullptr, nullptr, SW_SHOW);
}

void show_message_box(const native_string_t& text, const native_string_t& title) {
    MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_OK);
}

} // namespace os

} // namespace tarvik::updater
