// What the contract tests need from the OS beyond the filesystem under test:
// making links, sparse files and file times, and finding a drive that does
// not exist. Each helper returns false with a reason when the platform (or
// Wine) cannot do it, so the test can skip with that reason.
#pragma once

#include "filesystem/path.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace tarvik::test {

// `link` and `target` are native UTF-8 path text. `directory` matters on
// Windows only (a directory link is a different kind of link there).
bool make_symlink(const std::string& link, const std::string& target, bool directory,
                  std::string& why_not);
// A directory junction (mount point reparse point) at `link`, an empty
// folder it creates, pointing at the absolute folder `target`.
bool make_junction(const std::string& link, const std::string& target, std::string& why_not);
// A file of `size` bytes that takes (almost) no disk space.
bool make_sparse_file(const std::string& file, std::uint64_t size, std::string& why_not);
// Sets the last-write time in 100-nanosecond ticks since 1970-01-01 UTC
// (negative before 1970).
bool set_last_write_ticks(const std::string& file, std::int64_t ticks, std::string& why_not);
// Makes the file or folder read-only for its owner (true) or writable again.
bool set_read_only(const std::string& file, bool read_only, std::string& why_not);
// The root of a drive letter that is not mapped ("Q:\"), or "" where drives
// do not exist.
std::string unused_drive_root();
// Takes every access right away from a folder (true) or gives them back
// (false): chmod 000 on POSIX, an empty access list on Windows.
bool deny_all_access(const std::string& folder, bool deny, std::string& why_not);
// True in the Windows build.
bool native_is_windows();
// True when the platform's absolute() is bounded by MAX_PATH (260 units).
bool absolute_has_path_limit();
// What the platform's open_file reports for a missing file whose path is
// about 300 characters long.
int long_missing_path_errno();

} // namespace tarvik::test

namespace tarvik::filesystem {
// Readable paths in failure messages (found by GoogleTest through ADL).
inline void PrintTo(const path& p, std::ostream* out) {
    *out << '"' << generic_string(p) << '"';
}
} // namespace tarvik::filesystem
