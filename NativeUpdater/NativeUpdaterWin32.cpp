// The run sequence and the update transaction. Portable: the OS calls sit
// behind os.h. The file keeps the name its log lines carry on
// every platform ("NativeUpdaterWin32.cpp").
#include "NativeUpdater.h"
#include "download_check.h"
#include "installed_builds.h"
#include "last_update.h"
#include "launcher_instance_lock.h"
#include "os.h"
#include "release_identity.h"
#include "verified_download.h"

#include "build/build_info.h"

#include "filesystem/base_filesystem.h"
#include "logging/Log.h"
#include "logging/LogSystem.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::updater {

namespace {

using namespace std::chrono_literals;
using filesystem::native_to_utf8_unchecked;

// Converts this file's UTF-8 literals and number strings to the platform's string type, so they
// can be joined with paths and compared with arguments.
native_string_t native(std::string_view text) {
    return filesystem::utf8_to_native_unchecked(text);
}

// Used for log text only; the paths handed to the os calls stay in native form, so this conversion
// cannot misdirect a move.
std::string utf8(const native_string_t& text) {
    return native_to_utf8_unchecked(text);
}

// The step passed to run_step picks the attempt limit, the log severity, the simulated outcome and
// whether a request to stop ends the retries.
enum class Step { RECOVER, BACK_UP, INSTALL, ROLL_BACK, REMOVE_BACKUP };

// The flags of the backup and rollback moves (9) and of the install (11).
constexpr std::uint32_t same_volume_move = os::REPLACE_EXISTING | os::WRITE_THROUGH;
// The download may lie on another volume, so the install alone may fall back to a copy. The backup
// path is beside the installed file, so the other moves need no such flag. As numbers: 9 | 2 = 11.
constexpr std::uint32_t install_move = same_volume_move | os::COPY_ALLOWED;
// Stops the build if the platform header's flags drift from the values these moves are written
// for.
static_assert(same_volume_move == 9 && install_move == 11);

// With one pause of a second between attempts, 30 attempts pause for 29 seconds and 120 for 119.
// The rollback gets the longer run because giving up there leaves no launcher at the installed
// path.
int attempt_limit(Step s) {
    return s == Step::ROLL_BACK ? 120 : 30;
}

// The simulation rule: which attempts succeed so that the transaction ends
// in exactly `expected`.
bool simulated_attempt_succeeds(Step s, update_result expected) {
    switch (s) {
    case Step::RECOVER:
        return true; // never asked: a simulation has nothing to mend
    case Step::BACK_UP:
        return expected != BACKUP_FAILED;
    case Step::INSTALL:
        return expected == COMPLETE_SUCCESS || expected == LEFTOVER_BACKUP;
    case Step::ROLL_BACK:
        return expected == ROLLED_BACK;
    case Step::REMOVE_BACKUP:
        return expected == COMPLETE_SUCCESS;
    }
    return false;
}

// Moving the backup back after an interrupted run is a back-up in reverse,
// and like the back-up waits out a file that is held for a while.
void log_retry(Step s, std::int32_t error_code, int attempt) {
    if (s == Step::BACK_UP || s == Step::RECOVER)
        LOG_BREADCRUMB(WARNING, UPDATE) << error_code << ", going for attempt " << attempt << "...";
    else
        LOG_BREADCRUMB(ERROR, UPDATE) << error_code << ", going for attempt " << attempt << "...";
}

// Asked to stop, a step gives up after its current attempt, except the
// rollback: it is what puts a launcher back in place.
bool stop_retrying(Step s) {
    if (s == Step::ROLL_BACK || !os::stop_requested())
        return false;
    LOG_BREADCRUMB(WARNING, UPDATE) << "Asked to stop: no further attempts.";
    return true;
}

void pause_before_retry(Step s, const pause_function& pause) {
    // The shipped pause ends at once after a request to stop; the rollback
    // still gives a passing obstacle its second.
    if (s == Step::ROLL_BACK && os::stop_requested())
        os::sleep_for(1000ms);
    else
        pause(1000ms);
}

// One step, real or simulated: `perform` up to the step's limit of
// attempts, each retry announced and preceded by `wait_before_retry`.
// `give_up`, when given, ends the step after a failed attempt that set it:
// one that no further attempt can mend.
template <typename Perform, typename Wait>
bool run_step(Step s, Perform&& perform, Wait&& wait_before_retry, std::int32_t& error_code_out,
              const bool* give_up = nullptr) {
    const int limit = attempt_limit(s);
    for (int attempt = 1; attempt <= limit; ++attempt) {
        if (give_up && *give_up)
            return false;
        if (attempt > 1) {
            if (stop_retrying(s))
                return false;
            log_retry(s, error_code_out, attempt);
            wait_before_retry();
        }
        if (perform())
            return true;
        // Read at once: the next log line may overwrite the thread's error.
        error_code_out = os::last_error();
    }
    return false;
}

// A step done for real: the OS operation, paused before each retry.
template <typename Operation>
bool run_real_step(Step s, Operation&& operation, const pause_function& pause,
                   std::int32_t& error_code_out, const bool* give_up = nullptr) {
    return run_step(
        s, operation, [&] { pause_before_retry(s, pause); }, error_code_out, give_up);
}

// An error line that may say why the transaction failed, kept in `notes`
// (TransactionNotes) and handed back for the log, so the record and the log
// carry the same text and each line still names its own place in the source.
enum class Reason { FIRST, OVERRIDES };
const std::string& noted(TransactionNotes* notes, const std::string& line, std::int32_t code,
                         Reason reason = Reason::FIRST) {
    if (notes && (reason == Reason::OVERRIDES || notes->failure_line.empty())) {
        notes->failure_line = line;
        notes->failure_code = code;
    }
    return line;
}

// Input that would make the transaction itself destroy a launcher copy.
bool refuse_input(const native_string_t& new_file, const native_string_t& current_file,
                  const native_string_t& backup_file, std::int32_t& error_code_out,
                  TransactionNotes* notes) {
    const auto refuse = [&](const std::string& what) {
        error_code_out = os::invalid_argument_error();
        LOG_BREADCRUMB(ERROR, UPDATE) << noted(
            notes, "Refusing to update: the new file " + utf8(new_file) + what, error_code_out);
        if (notes)
            notes->refused = true;
        return true;
    };
    if (new_file == backup_file || os::same_file(new_file, backup_file))
        return refuse(" is the backup file " + utf8(backup_file) +
                      ", which the backup would overwrite. Nothing was changed.");
    if (new_file == current_file || os::same_file(new_file, current_file))
        return refuse(" is the installed file itself. Nothing was changed.");
    return false;
}

// The high-water mark of `current_file`; a folder that cannot be had only
// forgets it.
std::optional<std::uint64_t> newest_installed_build(const UpdateOptions& options,
                                                    const native_string_t& current_file) {
    if (!options.state_directory)
        return std::nullopt;
    try {
        return installed_builds(options.state_directory()).newest(current_file);
    } catch (...) {
        return std::nullopt;
    }
}

void record_installed_build(const UpdateOptions& options, const native_string_t& current_file,
                            std::uint64_t build) {
    if (!options.state_directory)
        return;
    try {
        if (installed_builds(options.state_directory()).record(current_file, build))
            return;
    } catch (...) {
    }
    LOG_BREADCRUMB(WARNING, UPDATE)
        << "Could not record build " << build << " as installed at " << utf8(current_file) << ".";
}

// A download that is not a launcher of this platform, not signed by the
// built-in key, or signed as another product's or as a build no newer than
// the one installed, must not take the installed launcher's place: the run
// would report success and leave the player nothing that starts, or an
// older launcher with the holes the newer one closed. `signed_build` gets
// the build of a verified signature.
bool refuse_download(const native_string_t& new_file, const download_verdict& verdict,
                     const native_string_t& current_file, const UpdateOptions& options,
                     std::optional<std::uint64_t>& signed_build, std::int32_t& error_code_out) {
    TransactionNotes* notes = options.notes;
    const auto refuse = [&](const std::string& reason, std::int32_t error) {
        LOG_BREADCRUMB(ERROR, UPDATE)
            << noted(notes,
                     "Refusing to update: the new file " + utf8(new_file) + " " + reason +
                         ". Nothing was changed.",
                     error);
        if (notes)
            notes->refused = true;
        error_code_out = error;
        return true;
    };
    if (!verdict.ok)
        return refuse(verdict.reason, verdict.error);
    if (verdict.key_id.empty())
        return false;
    LOG_BREADCRUMB(INFO, UPDATE) << "Verified the signature of " << utf8(new_file) << " ("
                                 << utf8(signature_file_of(new_file)) << ") with key "
                                 << verdict.key_id << ".";
    const release_tokens tokens = parse_release_tokens(verdict.trusted_comment);
    // A comment that cannot be read names no build worth recording.
    if (notes && tokens.malformed.empty())
        notes->signed_build = tokens.build;
    if (const std::optional<std::string> reason = release_refusal(
            tokens, build_info().product_id, newest_installed_build(options, current_file)))
        return refuse(*reason, os::invalid_argument_error());
    signed_build = tokens.build;
    return false;
}

// Why the file at the backup name cannot be the launcher an earlier run
// moved aside; nullopt when it can.
std::optional<std::string> backup_refusal(const native_string_t& backup_file) {
    if (!os::owned_by_current_user(backup_file))
        return "does not belong to this user";
    const download_verdict verdict = check_download_file(backup_file);
    if (!verdict.ok)
        return verdict.reason;
    return std::nullopt;
}

// An earlier run that was cut off between the back-up and the install left
// the old launcher at the backup path only: put it back before anything
// else, so this run updates a launcher that is in place. False when it is
// still missing.
bool recover_interrupted_run(const native_string_t& current_file,
                             const native_string_t& backup_file, std::int32_t& error_code_out,
                             const pause_function& pause, TransactionNotes* notes) {
    if (os::entry_at(current_file) != os::entry::MISSING ||
        os::entry_at(backup_file) != os::entry::FILE)
        return true;
    // Whatever lies at the backup name is started once it is moved back, so
    // it must be what an installed launcher is: a program of this user. No
    // signature is asked for: it was the installed launcher.
    if (const std::optional<std::string> not_a_launcher = backup_refusal(backup_file)) {
        error_code_out = os::invalid_argument_error();
        LOG_BREADCRUMB(ERROR, UPDATE) << noted(
            notes,
            "The launcher " + utf8(current_file) + " is missing and " + utf8(backup_file) + " " +
                *not_a_launcher + ", so it is not moved back; it is left where it is.",
            error_code_out);
        return false;
    }
    LOG_BREADCRUMB(WARNING, UPDATE)
        << "The launcher " << utf8(current_file) << " is missing and its backup "
        << utf8(backup_file) << " is left from an interrupted update; moving the backup back.";
    const bool restored = run_real_step(
        Step::RECOVER, [&] { return os::move_file(backup_file, current_file, same_volume_move); },
        pause, error_code_out);
    if (!restored)
        return false;
    LOG_BREADCRUMB(INFO, UPDATE) << "Restored " << utf8(backup_file) << " to " << utf8(current_file)
                                 << " successfully.";
    error_code_out = 0;
    return true;
}

// Runs after the back-up and before the install, so it cannot sweep up a temporary file that this
// run's own copy is still writing.
void clear_leftover_temporaries(const native_string_t& current_file) {
    for (const native_string_t& removed : os::remove_leftover_temporaries(current_file))
        LOG_BREADCRUMB(INFO, UPDATE)
            << "Removed " << utf8(removed) << ", a temporary file left by an interrupted update.";
}

// The files of one transaction.
struct UpdateFiles {
    const native_string_t& new_file;
    const native_string_t& current_file;
    const native_string_t& backup_file;
};

// The transaction's work on the files, a call for each of its steps; a call
// that fails leaves the platform's error of its last attempt in
// `error_code_out`. RealUpdateSteps does the work; SimulatedUpdateSteps
// touches nothing and answers each attempt so that the transaction ends in
// the outcome it was asked for. Both run a retried step through run_step, so
// a simulated run logs the lines of a real one that ends the same way.
class UpdateSteps {
public:
    virtual ~UpdateSteps() = default;
    // Puts back the launcher an interrupted earlier run left at the backup
    // path only; false when there is still none in place.
    virtual bool recover(std::int32_t& error_code_out) = 0;
    // Opens and checks the download; false (logged): refused, nothing moved.
    virtual bool accept_download(std::int32_t& error_code_out) = 0;
    virtual bool back_up(std::int32_t& error_code_out) = 0;
    // `no_longer_verified`: the download changed after its check, which no
    // further attempt mends.
    virtual bool install(std::int32_t& error_code_out, bool& no_longer_verified) = 0;
    virtual bool roll_back(std::int32_t& error_code_out) = 0;
    // Once the new file is in place: the error of a new launcher that could
    // not be started; nullopt when it started or none is to be started.
    virtual std::optional<std::int32_t> start_new_launcher() = 0;
    virtual bool remove_backup(std::int32_t& error_code_out) = 0;
};

class RealUpdateSteps final : public UpdateSteps {
public:
    RealUpdateSteps(const UpdateFiles& files, const UpdateOptions& options)
        : files_(files), options_(options) {}

    bool recover(std::int32_t& error_code_out) override {
        return recover_interrupted_run(files_.current_file, files_.backup_file, error_code_out,
                                       options_.pause, options_.notes);
    }

    bool accept_download(std::int32_t& error_code_out) override {
        if (refuse_input(files_.new_file, files_.current_file, files_.backup_file, error_code_out,
                         options_.notes))
            return false;
        // Held for writing or without delete sharing by another process (a
        // scanner, the launcher's last write), the download cannot be held
        // by us yet: its open is retried like the back-up.
        download_.emplace(verified_download::open(files_.new_file, options_.update_public_key));
        for (int attempt = 2; attempt <= attempt_limit(Step::BACK_UP) &&
                              os::is_busy_error(download_->verdict().error);
             ++attempt) {
            if (stop_retrying(Step::BACK_UP))
                break;
            log_retry(Step::BACK_UP, download_->verdict().error, attempt);
            pause_before_retry(Step::BACK_UP, options_.pause);
            download_.emplace(verified_download::open(files_.new_file, options_.update_public_key));
        }
        return !refuse_download(files_.new_file, download_->verdict(), files_.current_file,
                                options_, signed_build_, error_code_out);
    }

    bool back_up(std::int32_t& error_code_out) override {
        const auto move_aside = [&] {
            if (options_.launcher_lock && !options_.launcher_lock->try_acquire() &&
                os::refuse_backup_while_launcher_runs())
                return false;
            return os::move_file(files_.current_file, files_.backup_file, same_volume_move);
        };
        return run_real_step(Step::BACK_UP, move_aside, options_.pause, error_code_out);
    }

    bool install(std::int32_t& error_code_out, bool& no_longer_verified) override {
        clear_leftover_temporaries(files_.current_file);
        return run_real_step(
            Step::INSTALL,
            [&] { return download_->install(files_.current_file, no_longer_verified); },
            options_.pause, error_code_out, &no_longer_verified);
    }

    bool roll_back(std::int32_t& error_code_out) override {
        return run_real_step(
            Step::ROLL_BACK,
            [&] {
                return os::move_file(files_.backup_file, files_.current_file, same_volume_move);
            },
            options_.pause, error_code_out);
    }

    std::optional<std::int32_t> start_new_launcher() override {
        // The backup is the player's launcher until the new one has started.
        download_->close();
        // Asked to stop, the run starts nothing: the new launcher stays in
        // place as it did before the relaunch came first.
        if (options_.start_new_launcher && !os::stop_requested()) {
            const LaunchResult started = options_.start_new_launcher();
            if (!started.started)
                return started.error;
        }
        if (signed_build_) {
            record_installed_build(options_, files_.current_file, *signed_build_);
            // Consumed: left beside the launcher it would only pile up, one
            // per update.
            os::delete_file(signature_file_of(files_.new_file));
        }
        return std::nullopt;
    }

    bool remove_backup(std::int32_t& error_code_out) override {
        return run_real_step(
            Step::REMOVE_BACKUP, [&] { return os::delete_file(files_.backup_file); },
            options_.pause, error_code_out);
    }

private:
    const UpdateFiles& files_;
    const UpdateOptions& options_;
    // Opened once and kept open until it is installed, so that what is
    // installed is what was checked.
    std::optional<verified_download> download_;
    // The build a verified signature names; recorded once the new launcher
    // is in service.
    std::optional<std::uint64_t> signed_build_;
};

// No file is touched, nothing is started and no pause is made; what a real
// update checks and mends around its steps has nothing to work on here.
class SimulatedUpdateSteps final : public UpdateSteps {
public:
    explicit SimulatedUpdateSteps(update_result outcome) : outcome_(outcome) {}

    bool recover(std::int32_t&) override { return true; }
    bool accept_download(std::int32_t&) override { return true; }
    bool back_up(std::int32_t& error_code_out) override {
        return simulate(Step::BACK_UP, error_code_out);
    }
    bool install(std::int32_t& error_code_out, bool&) override {
        return simulate(Step::INSTALL, error_code_out);
    }
    bool roll_back(std::int32_t& error_code_out) override {
        return simulate(Step::ROLL_BACK, error_code_out);
    }
    std::optional<std::int32_t> start_new_launcher() override { return std::nullopt; }
    bool remove_backup(std::int32_t& error_code_out) override {
        return simulate(Step::REMOVE_BACKUP, error_code_out);
    }

private:
    bool simulate(Step s, std::int32_t& error_code_out) const {
        return run_step(
            s, [&] { return simulated_attempt_succeeds(s, outcome_); }, [] {}, error_code_out);
    }

    update_result outcome_;
};

std::unique_ptr<UpdateSteps> steps_for(const UpdateFiles& files, const UpdateOptions& options) {
    if (options.simulated_result)
        return std::make_unique<SimulatedUpdateSteps>(*options.simulated_result);
    return std::make_unique<RealUpdateSteps>(files, options);
}

// The transaction as its log tells it; `steps` does the work.
update_result run_transaction(const UpdateFiles& files, UpdateSteps& steps,
                              std::int32_t& error_code_out, TransactionNotes* notes) {
    const native_string_t& new_file = files.new_file;
    const native_string_t& current_file = files.current_file;
    const native_string_t& backup_file = files.backup_file;
    // After a failed rollback the player must know where the old launcher
    // is; after a failed recovery the line that says why comes first.
    const auto fatal = [&](Reason reason) {
        LOG_BREADCRUMB(ERROR, UPDATE)
            << noted(notes,
                     "Could not restore file by moving: " + utf8(backup_file) + " to " +
                         utf8(current_file) + "!!! This is a fatal error.",
                     error_code_out, reason);
        return COMPLETE_FAILURE;
    };
    const auto backup_failed = [&] {
        LOG_BREADCRUMB(ERROR, UPDATE) << noted(notes,
                                               "Could not back up file: " + utf8(current_file) +
                                                   " by moving to " + utf8(backup_file) + ".",
                                               error_code_out);
        return BACKUP_FAILED;
    };

    LOG_BREADCRUMB(INFO, UPDATE) << "Backing up previous version of the launcher...";
    // The recovery comes first: a refused download must still leave the
    // player a launcher to start again.
    if (!steps.recover(error_code_out))
        return fatal(Reason::FIRST);
    if (!steps.accept_download(error_code_out) || !steps.back_up(error_code_out))
        return backup_failed();
    error_code_out = 0;
    LOG_BREADCRUMB(INFO, UPDATE) << "Previous version has been backed up as " << utf8(backup_file)
                                 << ".";

    const auto roll_back = [&] {
        LOG_BREADCRUMB(INFO, UPDATE) << "Restoring the old version of the launcher...";
        if (!steps.roll_back(error_code_out))
            return fatal(Reason::OVERRIDES);
        LOG_BREADCRUMB(INFO, UPDATE)
            << "Restored " << utf8(backup_file) << " to " << utf8(current_file) << " successfully.";
        error_code_out = 0;
        return ROLLED_BACK;
    };

    LOG_BREADCRUMB(INFO, UPDATE) << "Installing new version of the launcher...";
    bool no_longer_verified = false;
    if (!steps.install(error_code_out, no_longer_verified)) {
        if (no_longer_verified)
            LOG_BREADCRUMB(ERROR, UPDATE)
                << noted(notes,
                         "The new file " + utf8(new_file) +
                             " is no longer the file that was checked, error code " +
                             std::to_string(error_code_out) + ".",
                         error_code_out);
        LOG_BREADCRUMB(ERROR, UPDATE) << noted(
            notes, "Failed to install update: " + utf8(new_file) + ". Going to attempt a rollback.",
            error_code_out);
        return roll_back();
    }
    LOG_BREADCRUMB(INFO, UPDATE) << "Moved " << utf8(new_file) << " to " << utf8(current_file)
                                 << " successfully.";
    error_code_out = 0;

    if (const std::optional<std::int32_t> not_started = steps.start_new_launcher()) {
        LOG_BREADCRUMB(ERROR, UPDATE)
            << noted(notes,
                     "Could not start the new launcher " + utf8(current_file) + ", error code " +
                         std::to_string(*not_started) + ". Going to attempt a rollback.",
                     *not_started);
        error_code_out = *not_started;
        return roll_back();
    }

    LOG_BREADCRUMB(INFO, UPDATE) << "Removing backup file " << utf8(backup_file);
    if (!steps.remove_backup(error_code_out)) {
        LOG_BREADCRUMB(WARNING, UPDATE)
            << "Couldn't remove previous version backup: " << utf8(backup_file)
            << " with error code " << error_code_out
            << ". This is probably OK, but we are not happy about it...";
        return LEFTOVER_BACKUP;
    }
    LOG_BREADCRUMB(INFO, UPDATE) << "Removed backup " << utf8(backup_file) << " successfully.";
    return COMPLETE_SUCCESS;
}

// Indexed by the update_result each one selects.
constexpr std::string_view simulation_switches[] = {
    "--simulate_COMPLETE_SUCCESS", "--simulate_LEFTOVER_BACKUP",  "--simulate_BACKUP_FAILED",
    "--simulate_ROLLED_BACK",      "--simulate_COMPLETE_FAILURE",
};

// A log that cannot be had must not cost the player the update: whatever
// fails here, the run goes on and the lines stay with the start-up handler.
void set_up_log(const RunOptions& options,
                std::unique_ptr<filesystem::base_filesystem>& filesystem) {
    try {
        filesystem = filesystem::make_native_filesystem();
        const filesystem::path log_file =
            options.log_file ? options.log_file() : default_log_file();
        // A folder of another user gets no log: its owner could read the
        // paths in it. The lines then stay in memory.
        if (!make_app_data_directory(filesystem::parent_path(log_file)))
            return;
        logging::init_file_log(*filesystem, log_file, false);
    } catch (...) {
    }
}

// Makes up to five tries with a pause after each failed one, the last included, so about five
// seconds by default. Giving up is no error: update_and_finish tries the lock once more, and
// perform_update again before each real back-up attempt.
void wait_for_launcher(launcher_instance_lock& lock, const pause_function& pause) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (lock.try_acquire())
            return;
        pause(1000ms);
    }
}

// How every message that leaves the player without a launcher ends.
native_string_t reinstall_advice() {
    const native_string_t lf = native("\n");
    return native("Please reinstall the launcher from: ") + native(download_page_url()) + lf + lf +
           native("We'll just open it for you...");
}

// The defaults fit COMPLETE_FAILURE: no relaunch and no success. The message stays empty on
// success, when no box is shown.
struct Outcome {
    bool relaunch = false;
    bool success = false;
    native_string_t message;
};

// Turns the result into the log line, the text of the box and the choice between relaunch and
// download page. It changes no files, so it can run after the critical section. A leftover backup
// counts as success, since the new launcher is in place.
Outcome report(update_result result, std::int32_t error_code, const native_string_t& current_file,
               const native_string_t& backup_file) {
    const native_string_t lf = native("\n");
    const native_string_t code = native(std::to_string(error_code));
    Outcome o;
    switch (result) {
    case COMPLETE_SUCCESS:
    case LEFTOVER_BACKUP:
        LOG_BREADCRUMB(INFO, UPDATE) << "Update succeeded!";
        o.relaunch = true;
        o.success = true;
        break;
    case BACKUP_FAILED:
        LOG_EVENT_LINE(ERROR) << "Update failed!";
        o.message =
            native("The updater encountered a problem while backing up the original file ") +
            current_file + native(" as ") + backup_file + lf + native("Error code: ") + code + lf +
            native("The old version will start again.");
        // The installed file was not moved, so there is still a launcher to start.
        o.relaunch = true;
        break;
    case ROLLED_BACK:
        LOG_EVENT_LINE(ERROR) << "Update failed!";
        o.message =
            native("The updater encountered a problem and rolled back to the previous version.") +
            lf + native("Error code: ") + code + lf + native("The old version will start again.");
        o.relaunch = true;
        break;
    case COMPLETE_FAILURE:
        LOG_EVENT_LINE(ERROR) << "Update failed completely and the launcher is unrecoverable!";
        o.message = native("The updater encountered a problem and was unable to roll back to the "
                           "previous version.") +
                    lf + native("Error code: ") + code + lf + lf + reinstall_advice();
        // Relaunch stays false: the old launcher is at the backup path, not at the path that would
        // be started.
        break;
    }
    return o;
}

std::string launcher_not_started_line(const native_string_t& current_file,
                                      std::int32_t error_code) {
    return "Could not start the launcher " + utf8(current_file) + ", error code " +
           std::to_string(error_code) + ". No working launcher is left.";
}

// A launcher that cannot be started leaves the player with nothing that
// runs, whatever the update did: the same way out as an unrecoverable one.
int no_launcher_started(Desktop& desktop, const native_string_t& current_file,
                        std::int32_t error_code) {
    LOG_EVENT_LINE(ERROR) << launcher_not_started_line(current_file, error_code);
    const native_string_t lf = native("\n");
    desktop.show_message(native("The updater could not start the launcher ") + current_file + lf +
                         native("Error code: ") + native(std::to_string(error_code)) + lf + lf +
                         reinstall_advice());
    desktop.open_download_page();
    return 1;
}

// The record of a real run's outcome. A success names no failure, even
// when the transaction met one on its way (a backup that stayed).
LastUpdateRecord record_of(update_result result, const TransactionNotes& notes,
                           const native_string_t& new_file) {
    LastUpdateRecord record;
    record.result = notes.refused ? RecordedResult::REFUSED : static_cast<RecordedResult>(result);
    if (result != COMPLETE_SUCCESS && result != LEFTOVER_BACKUP) {
        record.error_code = notes.failure_code;
        record.message = notes.failure_line;
    }
    record.new_file = utf8(new_file);
    record.time = std::time(nullptr);
    record.build = notes.signed_build;
    return record;
}

// A record that cannot be written costs the run nothing but a warning.
void write_record(const UpdateOptions& update, const LastUpdateRecord& record) {
    bool written = false;
    try {
        written = write_last_update(update.state_directory(), record);
    } catch (...) {
    }
    if (!written)
        LOG_BREADCRUMB(WARNING, UPDATE) << "Could not write the record of this update ("
                                        << LAST_UPDATE_FILE << ") for the launcher.";
}

void log_launcher_check(launcher_instance_lock& lock) {
    if (!lock.try_acquire()) {
        LOG_BREADCRUMB(INFO, UPDATE) << "Launcher isn't closed. :(";
    } else if (!lock.unchecked()) {
        LOG_BREADCRUMB(INFO, UPDATE) << "Launcher is definitely closed.";
    } else {
        // Nothing was seen, so nothing is claimed.
        const std::string file = launcher_lock_file(lock.name());
        LOG_BREADCRUMB(WARNING, UPDATE)
            << "Cannot tell whether the launcher is closed: "
            << (file.empty() ? std::string("there is no folder of this user for its lock file")
                             : "its lock file " + file + " is not a regular file of this user")
            << ". Going on as after a launcher that has exited.";
    }
}

int update_and_finish(const std::vector<native_string_t>& args, launcher_instance_lock& lock,
                      Desktop& desktop, const RunOptions& options) {
    const native_string_t& current_file = args[0];
    const native_string_t& new_file = args[1];
    const native_string_t backup_file = backup_file_of(current_file);

    std::vector<native_string_t> launcher_args;
    bool simulation = false;
    update_result expected_result = COMPLETE_SUCCESS;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (const auto selected = simulation_switch(args[i])) {
            simulation = true;
            expected_result = *selected;
        } else {
            launcher_args.push_back(args[i]);
        }
    }

    LOG_BREADCRUMB(INFO, UPDATE) << current_time_string() << " - going to update "
                                 << utf8(current_file) << " using " << utf8(new_file);
    log_launcher_check(lock);
    if (simulation)
        LOG_BREADCRUMB(INFO, UPDATE) << "Simulating update run...";

    UpdateOptions update;
    update.backup_file = backup_file;
    update.pause = options.pause;
    update.update_public_key = options.update_public_key;
    update.launcher_lock = &lock;
    update.state_directory =
        options.state_directory ? options.state_directory : [] { return app_data_directory(); };
    // A simulation changes nothing and records nothing.
    TransactionNotes notes;
    if (simulation)
        update.simulated_result = expected_result;
    else
        update.notes = &notes;
    // A real update starts the new launcher itself, before it lets go of
    // the backup. The new launcher reads the record as it starts, so the
    // success is recorded first; a backup that then stays, or a launcher
    // that does not start, replaces the record.
    bool started_by_update = false;
    bool success_recorded = false;
    if (!simulation)
        update.start_new_launcher = [&] {
            write_record(update, record_of(COMPLETE_SUCCESS, notes, new_file));
            success_recorded = true;
            // The new launcher takes the lock as it starts.
            lock.release();
            const LaunchResult launched = desktop.relaunch_launcher(current_file, launcher_args);
            started_by_update = launched.started;
            return launched;
        };

    std::int32_t error_code = 0;
    update_result result;
    {
        // A request to stop from here on waits until the files are safe.
        os::critical_section section;
        result = perform_update(new_file, current_file, error_code, update);
        if (os::stop_requested())
            LOG_BREADCRUMB(WARNING, UPDATE)
                << "Asked to stop: ending the run with "
                << (result == COMPLETE_FAILURE ? "the old launcher at the backup path."
                                               : "a whole launcher in place.");
    }
    if (simulation) {
        if (result == expected_result)
            LOG_BREADCRUMB(INFO, UPDATE)
                << "Simulation successful, result matched the expected result.";
        else
            LOG_BREADCRUMB(INFO, UPDATE)
                << "Simulation failed, result did not match the expected result.";
    }

    std::optional<LastUpdateRecord> record;
    if (!simulation) {
        record = record_of(result, notes, new_file);
        if (!(success_recorded && result == COMPLETE_SUCCESS))
            write_record(update, *record);
    }

    const Outcome o = report(result, error_code, current_file, backup_file);
    lock.release();
    if (!o.success)
        desktop.show_message(o.message);

    if (o.relaunch) {
        if (!o.success)
            launcher_args.push_back(native("--skipUpdate"));
        if (simulation) {
            LOG_BREADCRUMB(INFO, UPDATE) << "Would run launcher, if this wasn't a simulation...";
            LOG_BREADCRUMB(INFO, UPDATE) << "currentFile would be: " << utf8(current_file);
            if (!launcher_args.empty()) {
                LOG_BREADCRUMB(INFO, UPDATE) << "Args would be:";
                for (const auto& arg : launcher_args)
                    LOG_BREADCRUMB(INFO, UPDATE) << utf8(arg);
            }
        } else if (!started_by_update) {
            const LaunchResult launched = desktop.relaunch_launcher(current_file, launcher_args);
            if (!launched.started) {
                // What the player meets next is no launcher at all.
                record->error_code = launched.error;
                record->message = launcher_not_started_line(current_file, launched.error);
                write_record(update, *record);
                return no_launcher_started(desktop, current_file, launched.error);
            }
        }
        return 0;
    }
    if (simulation)
        LOG_BREADCRUMB(INFO, UPDATE) << "Would exit with error, if this wasn't a simulation...";
    desktop.open_download_page();
    return 1;
}

} // namespace

void sleep_pause(std::chrono::milliseconds duration) {
    // In slices, so a request to stop never waits out a whole pause.
    constexpr std::chrono::milliseconds slice = 20ms;
    while (duration.count() > 0 && !os::stop_requested()) {
        const auto step = std::min(duration, slice);
        os::sleep_for(step);
        duration -= step;
    }
}

// The position in the table becomes the enum value: "--simulate_ROLLED_BACK" is at index 3, and
// ROLLED_BACK is 3. Reordering either side would silently select another result. The match is
// exact; other arguments give nullopt and go on to the launcher.
std::optional<update_result> simulation_switch(const native_string_t& arg) {
    for (std::size_t i = 0; i < std::size(simulation_switches); ++i)
        if (arg == native(simulation_switches[i]))
            return static_cast<update_result>(i);
    return std::nullopt;
}

std::string current_time_string() {
    std::tm local{};
    // On failure the start line simply has no time; the run does not depend on it.
    if (!os::local_time(std::time(nullptr), local))
        return {};
    char buffer[64];
    // The format needs 19 characters for a four-digit year, well within the buffer. If the text
    // did not fit, strftime would return 0 and the string would be empty.
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%d-%m-%Y %H:%M:%S", &local);
    return std::string(buffer, n);
}

native_string_t backup_file_of(const native_string_t& current_file) {
    return current_file + native(".backup");
}

update_result perform_update(const native_string_t& new_file, const native_string_t& current_file,
                             std::int32_t& error_code_out, const UpdateOptions& options) {
    const native_string_t backup_file = options.backup_file.value_or(backup_file_of(current_file));
    const UpdateFiles files{new_file, current_file, backup_file};
    // Chosen once: past this point a simulated run reads as a real one.
    const std::unique_ptr<UpdateSteps> steps = steps_for(files, options);
    return run_transaction(files, *steps, error_code_out, options.notes);
}

int run(const std::vector<native_string_t>& args, Desktop& desktop, const RunOptions& options) {
    if (args.size() < 2)
        return -1;
    // Outside the try block so that a run cut short keeps the launcher out
    // until the player has read the box; it goes only after that.
    std::optional<launcher_instance_lock> lock;
    // Ends as run() returns (updater_reports.h): its wait for answers comes
    // after all the player sees, the catch-all's box included.
    std::unique_ptr<run_error_reports> reports;
    try {
        lock.emplace(options.lock_name);
        std::unique_ptr<filesystem::base_filesystem> filesystem;
        set_up_log(options, filesystem);
        reports = start_run_error_reports(options.error_reports, options.state_directory);
        wait_for_launcher(*lock, options.pause);
        return update_and_finish(args, *lock, desktop, options);
    } catch (...) {
        desktop.show_message(native("Unexpected error has occured, please restart the game."));
        lock.reset();
        return 1;
    }
}

} // namespace tarvik::updater
