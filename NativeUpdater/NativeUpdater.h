// The updater: replaces the installed launcher executable with a downloaded
// one and hands control back to the player.
//
// The launcher starts the updater with the installed file, the downloaded
// file and the arguments it wants back. run() waits for the launcher to exit,
// swaps the files (perform_update: backup, install, rollback, remove backup,
// every step retried once a second) and then either starts the launcher
// again or, when no working launcher is left, shows the download page.
//
// Strings that come from the command line or go to the OS are native strings
// (UTF-16 on Windows, UTF-8 bytes on POSIX); they are never re-encoded on
// their way from the command line to a file call or to the relaunch.
//
// Seams for tests: the Desktop receives everything the player would see or
// that would leave the process (message boxes, the relaunch, the browser),
// and RunOptions carries the pause between attempts, the lock name, the log
// file and the update signing key. The shipped program passes SystemDesktop
// and the defaults.
#pragma once

#include "build/build_info.h"
#include "filesystem/encoding.h"
#include "filesystem/path.h"
#include "updater_reports.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::updater {

using filesystem::native_string_t;
class launcher_instance_lock;

enum update_result : std::int32_t {
    COMPLETE_SUCCESS = 0, // new file in place, backup deleted
    LEFTOVER_BACKUP = 1,  // new file in place, the backup could not be deleted
    BACKUP_FAILED = 2,    // the installed file could not be moved aside; nothing changed
    ROLLED_BACK = 3,      // the new file could not be put in place; the old one is back
    COMPLETE_FAILURE = 4, // install and rollback failed; the old file is at the backup path
};

// The build setting TARVIK_UPDATE_PUBLIC_KEY: the minisign public key (its
// base64 line) that must have signed every download; empty when none.
std::string_view built_in_update_public_key();

// Blocks the calling thread; the shipped program sleeps for real, and cuts
// the pause short when the updater is asked to stop (os.h).
using pause_function = std::function<void(std::chrono::milliseconds)>;
void sleep_pause(std::chrono::milliseconds duration);

// Whether the launcher could be started; `error` (Win32 code or errno) when
// not.
struct LaunchResult {
    bool started = false;
    std::int32_t error = 0;
};

// What a transaction tells about itself besides its result, for the run's
// record of the update (last_update.h).
struct TransactionNotes {
    // Refused before anything moved (the result is then BACKUP_FAILED): the
    // input or the download failed a check.
    bool refused = false;
    // The error line that says why the transaction failed, as logged, and
    // the platform's code of that failure: the first such line (the cause;
    // the lines after it follow from it), except that the line saying the
    // old launcher could not be put back replaces it, since that is what
    // the player must know. Empty and 0 when it did not fail.
    std::string failure_line;
    std::int32_t failure_code = 0;
    // The build a verified signature names, whether it was installed or
    // refused.
    std::optional<std::uint64_t> signed_build;
};

// How perform_update runs besides its two files; the defaults are the
// shipped program's real update.
struct UpdateOptions {
    // Where the installed file is moved aside; unset: backup_file_of() the
    // installed file.
    std::optional<native_string_t> backup_file;
    // Set: a simulation. No file is touched, nothing is started and no
    // pause is made; each attempt succeeds or fails so that the result is
    // this one, and the log holds the lines of a real run that ends so.
    std::optional<update_result> simulated_result;
    pause_function pause = sleep_pause;
    // The minisign public key (base64 line) every download must be signed
    // with; empty: no signature is asked for.
    std::string update_public_key = std::string(built_in_update_public_key());
    // Tried again before every back-up attempt when given and not held.
    launcher_instance_lock* launcher_lock = nullptr;
    // The folder that keeps the newest signed build installed at each
    // launcher path; unset: none is read or kept.
    std::function<filesystem::path()> state_directory;
    // Starts the new launcher once it is in place. Given, the backup stays
    // until the launcher has started, and one that cannot be started is
    // rolled back; unset, the backup goes right after the install and the
    // caller starts the launcher.
    std::function<LaunchResult()> start_new_launcher;
    // Filled in when given.
    TransactionNotes* notes = nullptr;
};

// `current_file` followed by ".backup": where a run moves the installed
// launcher aside, and where the next run looks for one an interrupted run
// left.
native_string_t backup_file_of(const native_string_t& current_file);

// Moves `current_file` to the backup file (UpdateOptions::backup_file),
// `new_file` to `current_file`, moves the backup back when the install
// fails, and deletes the backup.
//
// `error_code_out` receives the platform's last error (Win32 code or errno)
// after each failed attempt and 0 after each successful backup, install or
// rollback. A simulation (UpdateOptions::simulated_result) stores the
// thread's last error just the same after each attempt it fails.
//
// Refused before any file moves (BACKUP_FAILED, nothing changed, an
// error-level line naming the file and what is wrong with it): a new file
// that is the backup file (the backup move would destroy the download) or
// the installed file itself (the only copy would be moved for nothing), and
// a new file that fails check_download (download_check.h): no regular file,
// no program of this platform, or, with an update key, no valid signature
// beside it, or one whose trusted comment does not name this product and a
// build newer than the newest installed at `current_file`
// (release_identity.h). An update key that cannot be read refuses every
// download.
//
// What is installed is exactly what was checked: the download is opened
// once, checked through that handle and moved through it (see
// verified_download.h); a file put at its name afterwards is never
// installed.
//
// Left by an interrupted earlier run and mended first: a missing installed
// file whose backup is there gets its backup moved back (retried like the
// back-up; when that fails the result is COMPLETE_FAILURE, the old launcher
// staying at the backup path) when the backup is a regular file of this
// user and a program this system can start; anything else at the backup
// name is left there and the result is COMPLETE_FAILURE. The temporary
// files of an interrupted copy beside the installed file are removed before
// the install.
//
// `launcher_lock`, when given and not held, is tried again before every
// back-up attempt; an attempt fails (EBUSY, ERROR_SHARING_VIOLATION) while
// another process holds it, since both platforms rename a running
// program's file, so the retries wait for the launcher.
//
// Inside an os::critical_section a request to stop ends the
// retries of the back-up, the install and the removal of the backup and
// cuts a copy across volumes short; the rollback still runs (with its
// retries), so the transaction ends with a launcher at `current_file`.
update_result perform_update(const native_string_t& new_file, const native_string_t& current_file,
                             std::int32_t& error_code_out,
                             const UpdateOptions& options = UpdateOptions{});

// Everything a run hands to the player's desktop. Implementations must not
// throw.
class Desktop {
public:
    virtual ~Desktop() = default;
    // A modal box titled "Tarvik native lancher updater" with an OK button;
    // returns once it has been dismissed.
    virtual void show_message(const native_string_t& text) = 0;
    // Started means the launcher's program is running: a program that
    // cannot be executed is a failure, not a start.
    virtual LaunchResult relaunch_launcher(const native_string_t& current_file,
                                           const std::vector<native_string_t>& launcher_args) = 0;
    virtual void open_download_page() = 0;
};

// The real desktop: the message box, process start and browser of the OS.
class SystemDesktop final : public Desktop {
public:
    void show_message(const native_string_t& text) override;
    LaunchResult relaunch_launcher(const native_string_t& current_file,
                                   const std::vector<native_string_t>& launcher_args) override;
    void open_download_page() override;
};

struct RunOptions {
    pause_function pause = sleep_pause;
    // The name the launcher marks its running instance with.
    std::string lock_name = build_info().launcher_lock_name;
    // Where the run's log goes; the default is updateLog.txt in the
    // application-data directory. May throw: the run goes on without a file.
    std::function<filesystem::path()> log_file;
    // The minisign public key (base64 line) every download must be signed
    // with; empty: no signature is asked for.
    std::string update_public_key = std::string(built_in_update_public_key());
    // Where the newest installed build of each launcher and the record of
    // the last update (lastUpdate.json, last_update.h) are kept; the default
    // is the application-data directory. May throw: nothing is read or kept
    // then.
    std::function<filesystem::path()> state_directory;
    // Starts the run's error reports (updater_reports.h) once the log is set
    // up, their outbox in the state directory; empty: none are sent.
    error_reports_start error_reports;
};

// The whole run. `args` are the command-line arguments after the program
// name. Returns the process exit code: -1 (fewer than two arguments), 0
// (launcher started again, or would be in simulation), 1 (download page, or
// an unexpected exception). A real run records its outcome in
// lastUpdate.json (last_update.h) before it starts a launcher, and again
// when the relaunch fails.
int run(const std::vector<native_string_t>& args, Desktop& desktop,
        const RunOptions& options = RunOptions{});

// The program's entry: run() on argv[1..argc) as the OS passed them (bytes on
// POSIX, UTF-16 on Windows) with the real desktop and the defaults, the
// update key being `update_public_key`.
int run_program(int argc, const native_string_t::value_type* const* argv,
                std::string_view update_public_key = built_in_update_public_key());
// The same with `error_reports` in place of the build's choice
// (built_in_error_reports).
int run_program(int argc, const native_string_t::value_type* const* argv,
                std::string_view update_public_key, error_reports_start error_reports);

// The default log file: app_data_directory() joined with "updateLog.txt".
filesystem::path default_log_file();

// The outcome a simulation switch ("--simulate_COMPLETE_SUCCESS" ...)
// selects; nullopt for any other argument. Exact, case-sensitive equality
// with the whole argument.
std::optional<update_result> simulation_switch(const native_string_t& arg);

// Local time as "%d-%m-%Y %H:%M:%S", for the start line of a run.
std::string current_time_string();

// `text` in double quotes when it holds a space, else unchanged; nothing
// inside is escaped.
native_string_t quote_if_spaced(const native_string_t& text);

// `text` quoted so that a CommandLineToArgvW-style parser gives it back
// unchanged. Equals quote_if_spaced(text) for every non-empty text without a
// double quote, a tab or a trailing backslash.
native_string_t quote_argument(const native_string_t& text);

// The relaunch command line: the program path (backslashes for slashes,
// quoted when it holds a space or tab) followed by each argument quoted by
// quote_argument, separated by single spaces.
native_string_t build_command_line(const native_string_t& current_file,
                                   const std::vector<native_string_t>& launcher_args);

// Opens build_info's download page in the browser. Nothing is reported.
void open_download_page();
const std::string& download_page_url();

} // namespace tarvik::updater
