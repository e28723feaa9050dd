// The launcher's half on Windows: the download file and a detached updater.
#include "../launcher_handover_os.h"

#include "NativeUpdater.h"
#include "filesystem/windows/windows_support.h"

namespace tarvik::launcher::os {

namespace {

std::string utf8(const std::wstring& text) {
    return filesystem::wide_to_utf8_unchecked(text);
}

std::string error_text(DWORD code) {
    return "error code " + std::to_string(code);
}

std::size_t last_separator(const std::wstring& file) {
    return file.find_last_of(L"\\/");
}

} // namespace

native_string_t folder_of(const native_string_t& file) {
    const auto slash = last_separator(file);
    if (slash != std::wstring::npos)
        return file.substr(0, slash + 1);
    // "C:launcher.exe" lies in the current folder of drive C.
    if (file.size() >= 2 && file[1] == L':')
        return file.substr(0, 2);
    return std::wstring();
}

native_string_t name_of(const native_string_t& file) {
    return file.substr(folder_of(file).size());
}

bool create_download_file(const native_string_t& file, std::string& message) {
    // CREATE_NEW never opens what is already there, a link included.
    filesystem::scoped_handle h(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) {
        message =
            "Could not create the download file " + utf8(file) + ": " + error_text(GetLastError());
        return false;
    }
    return true;
}

bool start_detached(const native_string_t& program, const std::vector<native_string_t>& args,
                    std::string& message) {
    std::wstring application = program;
    for (wchar_t& c : application)
        if (c == L'/')
            c = L'\\';
    // The updater reads its arguments with the standard parser: the
    // relaunch's quoting gives each one back exactly.
    std::wstring command_line = updater::build_command_line(program, args);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // No inherited handles (the launcher's mutex handle among them would
    // keep the name alive), no console of the launcher's, and a process
    // group of its own so the launcher's Ctrl+C does not reach it.
    if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup,
                        &process)) {
        message =
            "Could not start the updater " + utf8(program) + ": " + error_text(GetLastError());
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

} // namespace tarvik::launcher::os
