// What the updater's tests need from the OS, one declaration per need;
// posix/ and windows/ implement them. Tests call these at run time and skip
// (GTEST_SKIP) where a platform has no such thing, so the list of tests is
// the same everywhere.
#pragma once

#include "filesystem/encoding.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tarvik::updater::test {

using filesystem::native_string_t;

// The native string the updater would get on its command line for `p`.
native_string_t native_path(const std::filesystem::path& p);
// The path a Linux program is given for `p`, which need not exist yet: `p`
// itself on POSIX, its Linux path under Wine ("" where there is none).
std::string host_file_path(const std::filesystem::path& p);
// A path compiled into the tests (a build-tree file) as the running
// program can open it (under Wine: on drive Z:).
std::filesystem::path build_tree_path(const std::string& compiled_path);

// The launcher's own parser: CommandLineToArgvW on Windows; none on POSIX.
std::optional<std::vector<native_string_t>> split_command_line(const native_string_t& line);

// Error codes the OS gives for the failures the tests provoke.
struct failure_codes {
    std::int32_t not_found;           // moving a file that is not there
    std::int32_t target_is_directory; // moving a file onto a non-empty directory
    std::int32_t delete_directory;    // deleting a directory as a file
    std::int32_t sharing_violation;   // 0 where the OS has no sharing modes
    std::int32_t read_only;           // deleting a read-only file; 0 when modes do not stop it
    std::int32_t cross_device;        // a move across volumes without a copy
    std::int32_t already_exists;      // a move onto a file without replacing
};
failure_codes platform_failure_codes();

// Something that keeps a file from being moved or deleted while it lives.
class file_blocker {
public:
    virtual ~file_blocker() = default;
};
// Holds the file open without delete sharing (Windows); null where opening
// a file never stops a rename (POSIX).
std::unique_ptr<file_blocker> open_without_delete_sharing(const std::filesystem::path& p);
// The whole file, read through a handle that never stops a rename or a
// deletion of it (every sharing mode on Windows); "" when it cannot be read.
std::string read_file_sharing_all(const std::filesystem::path& p);
// What a copy of a file must carry over: its permission bits (POSIX), its
// read-only, hidden, system and archive attributes (Windows).
std::uint32_t file_marks(const std::filesystem::path& p);
// Read-only attribute (Windows); false where a read-only file can still be
// renamed and deleted by its directory's owner (POSIX).
bool make_read_only(const std::filesystem::path& p);

// Holds the launcher's running-instance mark the way the launcher does
// (named mutex / flock on the lock file), independent of the updater's code.
std::unique_ptr<file_blocker> hold_launcher_mark(const std::string& name);

// A child process started with the current environment.
class child_process {
public:
    virtual ~child_process() = default;
    // Exit code, or nullopt when it has not ended within `limit`.
    virtual std::optional<int> wait(std::chrono::milliseconds limit) = 0;
    // Ends the process at once, as a power cut would: SIGKILL (under Wine
    // sent from the Linux side).
    virtual void kill_now() = 0;
    // Sends the `value` of one of stop_requests(); false when it could not
    // be sent (on Windows the child needs a console of its own).
    virtual bool request_stop(int value) = 0;
};

// The requests to stop that a test can send a child here: SIGTERM, SIGHUP
// and SIGINT on POSIX; on Windows CTRL_C_EVENT, the one console control
// event Wine delivers to another process (sent on the child's own console).
// `exit_code` is what wait() then reports for a process that the request
// ended.
struct stop_request {
    std::string name;
    int value;
    int exit_code;
};
std::vector<stop_request> stop_requests();
inline void PrintTo(const stop_request& r, std::ostream* os) {
    *os << r.name;
}
// `error_output`, when given, receives the child's standard error (POSIX).
// `own_console` gives the child a console of its own (Windows), which
// request_stop needs there.
std::unique_ptr<child_process> start_child(const std::filesystem::path& program,
                                           const std::vector<native_string_t>& args,
                                           const std::filesystem::path& error_output = {},
                                           bool own_console = false);

// The reading end of a pipe that a child's standard output and error were
// given (start_child_into_pipe).
class output_pipe {
public:
    virtual ~output_pipe() = default;
    // Reads until no process holds the writing end any more (end of file),
    // appending what it read to `text`; false when some process still holds
    // it after `limit`.
    virtual bool read_to_end(std::chrono::milliseconds limit, std::string& text) = 0;
};
// Starts `program` with `args`, its standard output and error the writing
// end of a new pipe (standard input the null device), the way a wrapper
// that reads the program's output starts it; `output` gets the reading end.
std::unique_ptr<child_process> start_child_into_pipe(const std::filesystem::path& program,
                                                     const std::vector<native_string_t>& args,
                                                     std::unique_ptr<output_pipe>& output);

// Ends every process still running a program of the file name of
// `program` (give it a name no other test uses). Under Wine a launcher that
// a killed updater was starting can be left half-started, and it keeps the
// test's output open, so ctest would wait for it; elsewhere a killed
// parent's child runs to its end by itself, and nothing is done.
void end_processes_of(const std::filesystem::path& program);

// Waits for the machine-wide turn `name` (Windows: a named mutex, since the
// end-to-end runs share the real lock name "TarvikLauncher"); null on POSIX,
// where every test has a lock directory of its own.
std::unique_ptr<file_blocker> take_turn(const std::string& name);

// "" or ".exe".
std::string executable_suffix();

// The exit code a process reports for a program that returned `code`.
int exit_code_of(int code);

// True when both lie on one file system (always on Windows, which has no
// such test; its second volume comes from other_file_system_base).
bool on_same_file_system(const std::filesystem::path& a, const std::filesystem::path& b);

// A folder on another file system than `work` to make test folders in:
// /dev/shm on Linux, drive T: of the Wine prefix under Wine (wine_host.h).
// Empty, with the reason in `why_not`, when there is none.
std::filesystem::path other_file_system_base(const std::filesystem::path& work,
                                             std::string& why_not);

// True where the launcher lock is a lock file (POSIX).
bool lock_is_a_file();
// The numeric user id as text (POSIX), "" elsewhere.
std::string user_id();
// chown to nobody (needs root); false when not possible.
bool give_to_another_user(const std::filesystem::path& p);

// True when the user bypasses file permissions (root).
bool permissions_are_bypassed();

void sleep_ms(int ms);

// A FIFO at `p` (POSIX); false where the platform has none.
bool make_fifo(const std::filesystem::path& p);
// A Unix-domain socket bound at `p`, open while the result lives (POSIX);
// null where the platform has none.
std::unique_ptr<file_blocker> make_socket(const std::filesystem::path& p);
// A symbolic link at `link` to `target` (a relative target stays relative):
// symlink(2), or CreateSymbolicLinkW, which makes a reparse point. The reason
// when none can be made, else "".
std::string make_symbolic_link(const std::filesystem::path& target,
                               const std::filesystem::path& link);
// True when `p` is itself a link (POSIX) or a reparse point (Windows).
bool is_link_itself(const std::filesystem::path& p);
// True when a child's message box returns without a click: on POSIX without
// a display (the text goes to standard error), under Wine without one.
bool message_boxes_return_at_once();

} // namespace tarvik::updater::test
