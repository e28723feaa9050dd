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

std::wstring quoted(const std::wstring& arg) {
    // CommandLineToArgvW's rules: backslashes are literal unless they come
    // before a quote.
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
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

// Runs wine_kill.sh DONE NAME ARGS... from the Linux side and waits until
// it has finished. Wine gives no handle of a Linux process to wait on, so the
// script makes the file DONE as its last step. A kill still under way when
// the caller goes on could end a later process of the same command line,
// the next update of a test for one, even while Wine is still making it.
bool run_wine_kill(const std::wstring& name, const std::vector<std::wstring>& args,
                   std::string& why_not) {
    if (!running_under_wine()) {
        why_not = "SIGKILL from the Linux side needs Wine";
        return false;
    }
    static std::atomic<unsigned> kills{0};
    const std::string done = "/tmp/tarvik-wine-kill-" + std::to_string(GetCurrentProcessId()) +
                             "-" + std::to_string(++kills) + ".done";
    const fs::path done_here = host_path(done);
    std::error_code ec;
    fs::remove(done_here, ec);
    // Wine starts a Linux program named by its Linux path.
    const fs::path script = fs::u8path(TARVIK_TEST_SUPPORT_DIR "/wine_kill.sh");
    std::wstring command_line = L"/bin/bash " + quoted(script.generic_wstring()) + L" " +
                                quoted(std::wstring(done.begin(), done.end())) + L" " +
                                quoted(name);
    for (const auto& arg : args)
        command_line += L" " + quoted(arg);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const std::wstring bash = host_path("/bin/bash").wstring();
    if (!CreateProcessW(bash.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info)) {
        why_not = "cannot start /bin/bash through Wine: error " + std::to_string(GetLastError());
        return false;
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(done_here, ec)) {
        if (std::chrono::steady_clock::now() > give_up) {
            why_not = "wine_kill.sh did not finish within a minute";
            return false;
        }
        Sleep(1);
    }
    fs::remove(done_here, ec);
    return true;
}

} // namespace

bool wine_sigkill(const fs::path& program, const std::vector<std::wstring>& args,
                  std::string& why_not) {
    return run_wine_kill(program.filename().wstring(), args, why_not);
}

} // namespace tarvik::test
