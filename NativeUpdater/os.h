// The operating-system calls of the updater: every one that its portable
// code makes goes through this header, and windows/ and posix/ implement it
// (CMake picks the folder), a file a section (os_<section>_win32.cpp,
// os_<section>_posix.cpp). The errors and records sections are built into
// tarvik_download_check, which the launcher side links as well; the others
// into tarvik_updater. The classes of the public headers that hold an OS
// object of their own (verified_download, outbox_lock) have their platform
// halves beside these, under their own names.
//
// Error contract, for every section: an operation that fails returns false
// (or says so in its result) and leaves its reason in last_error()
// (GetLastError on Windows, errno on POSIX), which nothing in between may
// overwrite. The codes are the platform's own: they are what the log and
// the message box show.
#pragma once

#include "filesystem/encoding.h"
// The launcher lock's file (launcher_lock_file), a rule of its own that the
// launcher side and the package share.
#include "launcher_lock_path.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::updater::os {

using filesystem::native_string_t;

// --- Errors ---------------------------------------------------------------
// The codes the other sections leave behind, and the ones the updater
// reports for what it refuses itself.

std::int32_t last_error();
// The code reported for input the updater refuses, a download that fails
// its check without an OS error among it (EINVAL / ERROR_INVALID_PARAMETER).
std::int32_t invalid_argument_error();
// Whether `error` says another process has the file open in a way that
// keeps us out for now (a sharing or lock violation on Windows; nothing on
// POSIX, where opens do not exclude each other).
bool is_busy_error(std::int32_t error);

// --- Files and moves ------------------------------------------------------
// Names are taken as they are given and never re-encoded. What a name
// leads to is looked at without following a final link. The install of a
// checked download goes through verified_download::install
// (verified_download.h), which shares the copy across volumes below.

// The values of the Win32 MOVEFILE_* flags, so they pass straight through.
enum MoveFlag : std::uint32_t {
    REPLACE_EXISTING = 0x1,
    COPY_ALLOWED = 0x2,
    WRITE_THROUGH = 0x8,
};

// MoveFileExW semantics. On POSIX: rename(2), then an fsync of the
// directories involved (WRITE_THROUGH); across file systems (COPY_ALLOWED)
// a copy to a temporary file beside the destination that is renamed over
// it, so the destination name never shows a partial file.
bool move_file(const native_string_t& from, const native_string_t& to, std::uint32_t flags);
bool delete_file(const native_string_t& file);

// True only when both names exist and lead to the same file (same device
// and file id), whatever their spelling.
bool same_file(const native_string_t& a, const native_string_t& b);

// True when the name itself (a final link not followed on POSIX) is owned by
// the user this process runs as: lstat's uid against geteuid (POSIX), the
// owner SID against the process token's user (Windows). False when that
// cannot be read. Keeps last_error().
bool owned_by_current_user(const native_string_t& file);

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

// --- Records --------------------------------------------------------------
// One small file read or replaced without following a link at its name:
// the newest build installed at each launcher path, the last update, a
// kept report, the launcher side's own records. The outbox's lock is
// outbox_lock's (report_outbox.h).

// The bytes of `file` when it is a regular file of this user (not a link, a
// reparse point or anything else at that name) of at most `max_size` bytes;
// nullopt otherwise or when it cannot be read.
std::optional<std::string> read_record(const native_string_t& file, std::size_t max_size);

// Replaces `file` (in `folder`) with `bytes` atomically: the new file
// `temporary` in the folder, created exclusively, written, flushed to disk,
// renamed over `file`, the folder synced on POSIX. The temporary is removed
// on failure. Refuses (false) a reparse point at `file` on Windows, and on
// POSIX anything at `file` that another user owns (their file is left as it
// is); on POSIX the rename replaces a link of this user's at the name
// instead of writing through it.
//
// `durable` false leaves out the flushes to disk (the file's and, on POSIX,
// the folder's): the record is still whole or absent for every reader and
// after any kill of the process, only a power cut may lose it. For a record
// written while the player waits (the last update's, before the relaunch),
// where the two syncs cost more than half a millisecond.
bool replace_record(const native_string_t& folder, const native_string_t& file,
                    const native_string_t& temporary, std::string_view bytes, bool durable = true);

// --- Downloads ------------------------------------------------------------
// A download is checked and installed through one handle of its own: the
// calls on that handle belong to verified_download (verified_download.h)
// and check_download (download_check.h), whose platform halves are
// download_check_*.cpp, verified_download_*.cpp and executable_format_*.cpp.
// A refusal without an OS error reports invalid_argument_error().

// --- Processes, time and the desktop --------------------------------------
// Nothing goes through a shell: a program gets its arguments as a vector
// (POSIX) or as a command line quoted for CommandLineToArgvW (Windows,
// build_command_line), so no text of a path or an argument can become a
// command.

// Starts `program` with `args` and does not wait for it. False when it could
// not be started: a program that is not there or cannot be executed, or a
// child that fails to exec.
bool start_program(const native_string_t& program, const std::vector<native_string_t>& args);

// Opens `url` in the user's browser; nothing is reported.
void open_url(const std::string& url);

// A modal box with an OK button; returns once it has been dismissed. On
// POSIX without a display or a dialog program the text goes to standard
// error.
void show_message_box(const native_string_t& text, const native_string_t& title);

void sleep_for(std::chrono::milliseconds duration);
// `when` in local time; false when the OS cannot convert it.
bool local_time(std::time_t when, std::tm& out);

// --- The launcher lock ----------------------------------------------------
// One attempt at the named object the launcher keeps while it runs, and the
// closing of what it opened; the holding logic around it is portable
// (launcher_instance_lock.h). Windows: the creator of a named mutex. POSIX:
// an flock on the file that launcher_lock_file() names.

// A file descriptor or a HANDLE, whichever the platform opens.
using lock_handle = std::uintptr_t;

struct lock_attempt {
    // Another process has the object; nothing is left open then.
    bool busy = false;
    // What to close on release, when the attempt opened something. A failure
    // other than "busy" opens nothing and still counts as held: no one can be
    // seen holding the name.
    std::optional<lock_handle> handle;
    // No object could be had to look at (POSIX: no lock file of this user,
    // as with another user's file at its name): nobody's mark can be seen,
    // and the attempt counts as held all the same.
    bool unchecked = false;
};

lock_attempt try_claim_lock(const std::string& name);
void close_lock(lock_handle handle);

// --- Termination ----------------------------------------------------------
// Requests to stop (POSIX SIGTERM, SIGHUP and SIGINT; Windows console
// control events) while the launcher's files are being swapped.
//
// Outside a critical section a request ends the process at once, as the
// platform's default would. Inside one, only a flag is set: the code in the
// section sees it through stop_requested(), cuts its retries and copies
// short and brings the files to a safe state (the new launcher installed,
// or the backup moved back, no temporary left); leaving the section then
// ends the process the way the request asked.
//
//   POSIX    a handler for SIGTERM, SIGHUP and SIGINT (a signal that was
//            ignored when the program started, as nohup leaves SIGHUP,
//            stays ignored). The process ends by re-raising the signal
//            with its default action, so its parent sees it killed by that
//            signal.
//   Windows  a console control handler (SetConsoleCtrlHandler) for CTRL_C,
//            CTRL_BREAK, CTRL_CLOSE, CTRL_LOGOFF and CTRL_SHUTDOWN, when the
//            process has a console. The handler runs on a thread of its
//            own; inside a section it waits for the main thread to leave it,
//            bounded by the grace time the OS gives (it ends the process
//            after that anyway). The process ends with STATUS_CONTROL_C_EXIT,
//            as the default handler ends it.
//
// Sections do not nest; they run on the main thread.

// Installs the handlers; once per process, before the first section.
void install_stop_handlers();

// True once a request has arrived inside the current section. Async-signal
// safe and cheap: the copy loop asks it for every block.
bool stop_requested();

// A section in which a request only sets the flag. Leaving it with a
// request pending ends the process.
class critical_section {
public:
    critical_section();
    ~critical_section();
    critical_section(const critical_section&) = delete;
    critical_section& operator=(const critical_section&) = delete;
};

} // namespace tarvik::updater::os
