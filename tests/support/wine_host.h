// What the Windows tests reach of the Linux host when they run under Wine:
// drive letters of the Wine prefix on other Linux file systems (mapped by
// wine_volumes.sh, the ctest fixture "wine_volumes"), and SIGKILL from the
// Linux side. Windows-only; elsewhere the tests use the host directly.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tarvik::test {

enum class wine_drive {
    SECOND, // T:, a tmpfs (or a folder under /dev/shm)
    SMALL,  // U:, a tmpfs of wine_small_drive_bytes
};
constexpr unsigned long long wine_small_drive_bytes = 1 << 20;

// The drive's root when it is mapped and lies on another file system than
// `work` (checked by a rename between the two, which must be refused as a
// move to another device); empty, with the reason in `why_not`, otherwise.
std::filesystem::path wine_drive_apart_from(const std::filesystem::path& work, wine_drive which,
                                            std::string& why_not);

// The Linux path of a path of this program; "" when there is none.
std::string unix_path(const std::string& path);
// Whether a Linux path names an existing file.
bool unix_file_exists(const std::string& path);

// A word for /bin/sh, in single quotes.
std::string shell_quoted(const std::string& word);
// Words joined into one /bin/sh command line, each quoted.
std::string shell_command(const std::vector<std::string>& words);

// Runs `script` with /bin/sh on the Linux side, in `folder` (a path of this
// program), and returns its exit status once it has ended; -1 when it could
// not start or did not end within `limit`. Its output goes to NAME.out in
// the folder. Wine hands neither a Linux program's exit status back nor a
// handle to wait on, so the script writes its status to a file, and this
// waits for that file.
int run_host_shell(const std::string& folder, const std::string& name, const std::string& script,
                   std::chrono::milliseconds limit);

// Sends SIGKILL from the Linux side to the Wine process started as
// `program` with `args` (matched by its command line) and returns once it
// has been sent, or was not, there being no such process; false, with the
// reason, when no Linux helper can be started or it does not finish.
bool wine_sigkill(const std::filesystem::path& program, const std::vector<std::wstring>& args,
                  std::string& why_not);

} // namespace tarvik::test
