#include "wine_host.h"

#include "scoped_env.h"
#include "test_support.h"

#include "filesystem/encoding.h"
#include "filesystem/windows/windows_support.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>

#ifndef TARVIK_TEST_SUPPORT_DIR
#error "TARVIK_TEST_SUPPORT_DIR must name tests/support of the source tree"
#endif

namespace tarvik::test {
namespace fs = std::filesystem;

namespace {

// A Linux path as a Windows program under Wine opens it: on drive Z:.
fs::path host_path(std::string linux_path) {
    for (char& c : linux_path)
        if (c == '/')
            c = '\\';
    return fs::u8path("Z:" + linux_path);
}

// The reason wine_volumes.sh gave for a drive it could not map, if any.
std::string reason_given_for(char letter) {
    const auto prefix = environment_variable("WINEPREFIX");
    const auto home = environment_variable("HOME");
    const std::string dir = prefix ? *prefix : home ? *home + "/.wine" : "";
    if (dir.empty() || dir[0] != '/')
        return "";
    std::ifstream in(host_path(dir + "/tarvik-test-volumes.txt"));
    const std::string key = std::string(1, letter) + ": ";
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0)
            return line.substr(key.size());
    return "";
}

} // namespace

fs::path wine_drive_apart_from(const fs::path& work, wine_drive which, std::string& why_not) {
    const char letter = which == wine_drive::SECOND ? 't' : 'u';
    const std::string drive = std::string(1, static_cast<char>(letter - 'a' + 'A')) + ":";
    if (!running_under_wine()) {
        why_not = "a second volume is a drive letter of the Wine prefix; this is not Wine";
        return {};
    }
    const fs::path root = fs::u8path(drive + "\\");
    std::error_code ec;
    if (!fs::is_regular_file(root / ".tarvik-test-drive", ec)) {
        const std::string given = reason_given_for(letter);
        why_not = "drive " + drive + " of the Wine prefix is not the tests' drive: " +
                  (given.empty() ? "it is mapped by the ctest fixture wine_volumes "
                                   "(tests/support/wine_volumes.sh up)"
                                 : given);
        return {};
    }
    // The proof that counts: Wine refuses a rename from the work folder to
    // the drive as a move to another device.
    std::random_device random;
    const std::string name = "tarvik-volume-probe-" + std::to_string(random());
    const fs::path probe = work / name;
    write_file_bytes(probe, "probe");
    const bool moved = MoveFileExW(probe.c_str(), (root / name).c_str(), 0) != 0;
    const DWORD error = moved ? 0 : GetLastError();
    DeleteFileW(moved ? (root / name).c_str() : probe.c_str());
    if (error != ERROR_NOT_SAME_DEVICE) {
        why_not = "drive " + drive + " is not another volume than " + work.u8string() +
                  (moved ? ": a rename to it succeeded"
                         : ": a rename to it failed with " + std::to_string(error));
        return {};
    }
    return root;
}

namespace {

// Wine's own exports; absent on Windows itself.
using unix_name_fn = char*(CDECL*)(LPCWSTR);
using dos_name_fn = WCHAR*(CDECL*)(LPCSTR);

template <typename Fn>
Fn wine_export(const char* name) {
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    return kernel
               ? reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(kernel, name)))
               : nullptr;
}

} // namespace

std::string unix_path(const std::string& path) {
    const auto convert = wine_export<unix_name_fn>("wine_get_unix_file_name");
    if (!convert)
        return "";
    char* name = convert(filesystem::utf8_to_wide(path).c_str());
    if (!name)
        return "";
    std::string result = name;
    ::HeapFree(::GetProcessHeap(), 0, name);
    return result;
}

bool unix_file_exists(const std::string& path) {
    const auto convert = wine_export<dos_name_fn>("wine_get_dos_file_name");
    if (!convert)
        return false;
    WCHAR* name = convert(path.c_str());
    if (!name)
        return false;
    const DWORD attributes = ::GetFileAttributesW(name);
    ::HeapFree(::GetProcessHeap(), 0, name);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string shell_quoted(const std::string& word) {
    std::string quoted = "'";
    for (const char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string shell_command(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& word : words)
        line += (line.empty() ? "" : " ") + shell_quoted(word);
    return line;
}

int run_host_shell(const std::string& folder, const std::string& name, const std::string& script,
                   std::chrono::milliseconds limit) {
    const std::string unix_folder = unix_path(folder);
    if (unix_folder.empty())
        return -1;
    const std::string status_file = folder + "/" + name + ".status";
    ::DeleteFileW(filesystem::utf8_to_wide(status_file).c_str());
    const std::string u = unix_folder + "/" + name;
    write_file_bytes(folder + "/" + name + ".sh", "( " + script + "\n) >" +
                                                      shell_quoted(u + ".out") +
                                                      " 2>&1 </dev/null\n"
                                                      "echo $? >" +
                                                      shell_quoted(u + ".status.part") + "\nmv " +
                                                      shell_quoted(u + ".status.part") + " " +
                                                      shell_quoted(u + ".status") + "\n");
    // Wine splits this line by the Windows rules, where only double quotes
    // quote.
    std::wstring line = L"/bin/sh \"" + filesystem::utf8_to_wide(u + ".sh") + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(L"/bin/sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process))
        return -1;
    // Nothing in `process` is closed: for a Linux program Wine hands back no
    // process handle, and as its thread handle a value that names no thread
    // of it. Closing that value closed whatever handle of this program it
    // happened to name: a child's process handle, in the power-loss tests.
    const auto give_up = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const std::string status = read_file_bytes(status_file);
        if (!status.empty())
            return std::atoi(status.c_str());
        if (std::chrono::steady_clock::now() > give_up)
            return -1;
        ::Sleep(1);
    }
}

namespace {

// Runs wine_kill.sh NAME ARGS... from the Linux side and waits until it has
// finished: a kill still under way when the caller goes on could end a later
// process of the same command line, the next update of a test for one, even
// while Wine is still making it.
bool run_wine_kill(const std::wstring& name, const std::vector<std::wstring>& args,
                   std::string& why_not) {
    if (!running_under_wine()) {
        why_not = "SIGKILL from the Linux side needs Wine";
        return false;
    }
    std::vector<std::string> words = {"/bin/bash", TARVIK_TEST_SUPPORT_DIR "/wine_kill.sh",
                                      filesystem::wide_to_utf8(name)};
    for (const auto& arg : args)
        words.push_back(filesystem::wide_to_utf8(arg));
    static std::atomic<unsigned> kills{0};
    const std::string folder = host_path("/tmp").u8string();
    const std::string step =
        "tarvik-wine-kill-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++kills);
    const int status = run_host_shell(folder, step, shell_command(words), std::chrono::minutes(1));
    for (const char* part : {".sh", ".out", ".status"})
        ::DeleteFileW(filesystem::utf8_to_wide(folder + "/" + step + part).c_str());
    if (status != 0) {
        why_not = status < 0 ? "wine_kill.sh did not start, or did not finish within a minute"
                             : "wine_kill.sh failed with status " + std::to_string(status);
        return false;
    }
    return true;
}

} // namespace

bool wine_sigkill(const fs::path& program, const std::vector<std::wstring>& args,
                  std::string& why_not) {
    return run_wine_kill(program.filename().wstring(), args, why_not);
}

} // namespace tarvik::test
