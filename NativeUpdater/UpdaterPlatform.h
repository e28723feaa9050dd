// The operating-system calls of the updater, one declaration per operation;
// windows/ and posix/ implement them (CMake picks the folder).
//
// Error contract: an operation that fails returns false and leaves its
// reason in last_error() (GetLastError on Windows, errno on POSIX), which
// nothing in between may overwrite. The codes are the platform's own: they
// are what the log and the message box show.
#pragma once

#include "filesystem/encoding.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace tarvik::updater::os {

using filesystem::native_string_t;

// The values of the Win32 MOVEFILE_* flags, so they pass straight through.
enum MoveFlag : std::uint32_t {
    REPLACE_EXISTING = 0x1,
    COPY_ALLOWED = 0x2,
    WRITE_THROUGH = 0x8,
};

// MoveFileExW semantics. On POSIX: rename(2), then an fsync of the
// directories involved (WRITE_THROUGH); across file systems (COPY_ALLOWED)
// a copy to a temporary file beside the destination that is renamed over
// it, so the destination name never shows a partial file. The source is
// taken by name: the install of a checked download goes through
// verified_download::install (verified_download.h) instead.
bool move_file(const native_string_t& from, const native_string_t& to, std::uint32_t flags);
bool delete_file(const native_string_t& file);
std::int32_t last_error();
// The code reported for input the updater refuses (EINVAL /
// ERROR_INVALID_PARAMETER).
std::int32_t invalid_argument_error();

// True only when both names exist and lead to the same file (same device
// and file id), whatever their spelling.
bool same_file(const native_string_t& a, const native_string_t& b);

// True when the name itself (a final link not followed on POSIX) is owned by
// the user this process runs as: lstat's uid against geteuid (POSIX), the
// owner SID against the process token's user (Windows). False when that
// cannot be read. Keeps last_error().
bool owned_by_current_user(const native_string_t& file);

// Whether `error` says another process has the file open in a way that
// keeps us out for now (a sharing or lock violation on Windows; nothing on
// POSIX, where opens do not exclude each other).
bool is_busy_error(std::int32_t error);

// What a name leads to, without following a final link; keeps last_error().
enum class entry { MISSING, FILE, OTHER };
entry entry_at(const native_string_t& name);

// Removes what an interrupted copy across volumes left beside `file`: the
// temporary files of this updater's own naming (".NAME.partial-XXXXXX" on
// POSIX) that are regular files of this user, nothing else. Returns the
// names removed; keeps last_error().
std::vector<native_string_t> remove_leftover_temporaries(const native_string_t& file);

// Whether a back-up attempt must fail by itself while another process holds
// the launcher lock: yes on both platforms, since rename(2) and MoveFileExW
// both move a running program's file. Sets the error the retry line shows
// (EBUSY on POSIX, ERROR_SHARING_VIOLATION on Windows).
bool refuse_backup_while_launcher_runs();

void sleep_for(std::chrono::milliseconds duration);
// `when` in local time; false when the OS cannot convert it.
bool local_time(std::time_t when, std::tm& out);

void show_message_box(const native_string_t& text, const native_string_t& title);
void open_url(const std::string& url);

} // namespace tarvik::updater::os
