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
    const auto failed = [&](DWORD error) {
        message = "Could not start the updater " + utf8(program) + ": " + error_text(error);
        return false;
    };
    // Standard input, output and error on NUL: a wrapper that reads the
    // launcher's output through a pipe sees its end when the launcher exits,
    // not when the updater does. Giving standard handles takes handle
    // inheritance, so the list limits it to this one handle: nothing else of
    // the launcher's goes along (its mutex handle would keep the name alive,
    // a wrapper's pipe handle its pipe open). Under Wine the updater's Linux
    // process still gets the launcher's Linux standard error, whatever the
    // handles say: that is Wine's own start-up, out of this code's reach.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    filesystem::scoped_handle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                              OPEN_EXISTING, 0, nullptr));
    if (!nul.valid())
        return failed(GetLastError());
    SIZE_T attributes_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attributes_size);
    std::vector<unsigned char> attributes_memory(attributes_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_memory.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attributes_size))
        return failed(GetLastError());
    HANDLE inherited = nul.get();
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = inherited;
    startup.StartupInfo.hStdOutput = inherited;
    startup.StartupInfo.hStdError = inherited;
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION process{};
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &inherited,
                                   sizeof inherited, nullptr, nullptr)) {
        const DWORD error = GetLastError();
        DeleteProcThreadAttributeList(attributes);
        return failed(error);
    }
    // No console of the launcher's, and a process group of its own so the
    // launcher's Ctrl+C does not reach it.
    const bool started =
        CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                       EXTENDED_STARTUPINFO_PRESENT | DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP,
                       nullptr, nullptr, &startup.StartupInfo, &process);
    const DWORD error = started ? 0 : GetLastError();
    DeleteProcThreadAttributeList(attributes);
    if (!started)
        return failed(error);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

} // namespace tarvik::launcher::os
