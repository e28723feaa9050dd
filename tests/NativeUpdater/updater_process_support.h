// What the tests that run the real NativeUpdater binary share: where the
// binaries are, the launcher files they update, the environment that keeps
// the runs away from the user's own folders and display, and the reading of
// crash runs.
#pragma once

#include "test_platform.h"
#include "test_support.h"
#include "updater_test_support.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvik::updater::test {

// The NativeUpdater and test_launcher programs of this build tree.
std::filesystem::path updater_program();
std::filesystem::path test_launcher_program();
// NativeUpdater with the test signing key built in (keys/test_update.pub).
std::filesystem::path key_updater_program();
// The test launcher's v2 signed by the build (launcher-v2 and its
// .minisig, .legacy.minisig and .foreign.minisig, all build 2, and the
// other releases launcher-v2.<case>.minisig of tests/NativeUpdater/
// CMakeLists.txt); empty when minisign was not found when the build was
// configured.
std::filesystem::path signed_launcher_dir();
// The committed test key pairs.
std::filesystem::path test_keys_dir();

// `size` bytes that differ with `seed`, so old and new files are told apart
// byte for byte.
std::string pattern(char seed, std::size_t size);
// The same bytes starting "#!/bin/true\n": a launcher the relaunch can start
// quickly on POSIX.
std::string script_launcher_bytes(char seed, std::size_t size);

// The test launcher's bytes and a newer version of it: the same program
// with bytes of its own at the end (keys/v2_suffix, which the build's
// signed v2 carries too).
struct launcher_versions {
    std::string v1;
    std::string v2;
};
launcher_versions test_launcher_versions();

// The updater's command line: the launcher, the download, then the
// arguments it passes on to the new launcher.
std::vector<native_string_t> update_args(const std::filesystem::path& current,
                                         const std::filesystem::path& download,
                                         const std::vector<std::string>& launcher_args = {});

// Points HOME and XDG_RUNTIME_DIR at the test's folders and unsets DISPLAY
// and WAYLAND_DISPLAY, so a real run neither writes into the user's folders
// nor opens a window.
void isolate_updater_environment(const std::filesystem::path& home,
                                 const std::filesystem::path& runtime_dir);

// True once `file` exists; false when it has not appeared within `limit`.
bool wait_for_file(const std::filesystem::path& file, std::chrono::milliseconds limit);
// True once the log at `log_file` holds a line whose text is `line`; false
// when it has not within `limit`.
bool wait_for_log_line(const std::filesystem::path& log_file, const std::string& line,
                       std::chrono::milliseconds limit);

// True for the Windows build (its programs are PE files).
bool is_windows();

// `lines` without those of the run's error reports (a build with
// TARVIK_UPDATER_ERROR_REPORTS=ON logs its transfers from the network
// queue's worker, in between and after the run's own lines).
std::vector<log_entry> without_error_report_lines(std::vector<log_entry> lines);

// Has the page a run of the updater opens written to `opened` (whole, by a
// rename) instead of opened: on POSIX `browser` is made a program that does
// so and $BROWSER points at it; under Wine the prefix's browser, which the
// ctest fixture wine_browser installs, is told where to write.
void record_opened_pages(const std::filesystem::path& browser, const std::filesystem::path& opened);

// Starts the launcher at `program` holding its running-instance mark until
// `release` exists; returns once it says so through `ready` (null, or a
// failed expectation, when it does not).
std::unique_ptr<child_process> start_holding_launcher(const std::filesystem::path& program,
                                                      const std::filesystem::path& ready,
                                                      const std::filesystem::path& release,
                                                      std::chrono::milliseconds limit);

// The seed of a crash run: TARVIK_CRASH_SEED when set, so a failing run can
// be repeated, else a random one.
unsigned crash_seed();

// What the files show after a kill, by whether the launcher's path holds a
// file, whether that is still the old launcher, and whether a backup exists.
std::string transaction_state(bool at_current, bool current_is_old, bool at_backup);

// "state: count  " for every state seen.
std::string describe_states(const std::map<std::string, int>& states);

// The launcher's arguments as the test launcher records them, each ended by
// a NUL.
std::vector<std::string> split_record(const std::string& bytes);

// One run of the real updater on real files: a home folder of its own, the
// installed launcher and the download in folders of their own (the launcher's
// with a space in its name), the test launcher's record of its arguments and
// the log file the run writes, removed before it. The runs take turns: they
// share the launcher lock and the log file.
class UpdaterRunTest : public tarvik::test::TempDirTest {
public:
    void SetUp() override;

    // Public: the table-driven cases prepare a run through free functions.

    std::filesystem::path home = temp.path() / "home";
    std::filesystem::path current =
        temp.path() / "Velmora Launcher" / ("launcher" + executable_suffix());
    std::filesystem::path backup = current.string() + ".backup";
    std::filesystem::path download =
        temp.path() / "download" / ("launcher-new" + executable_suffix());
    std::filesystem::path record = temp.path() / "record";
    std::filesystem::path log_file;
    // The test launcher and its newer version (test_launcher_versions()).
    std::string launcher_v1;
    std::string launcher_v2;

private:
    std::unique_ptr<file_blocker> turn_;
};

// A run of the real updater (or of the updater with the test key built in)
// on the test launcher's v1 installed and its v2 downloaded, with what the
// download-check and trust tests read back afterwards. Skipped where a
// failed update's message box would wait for a click.
class DownloadCheckEndToEnd : public UpdaterRunTest {
public:
    void SetUp() override;

    // Runs `program` on the fixture's files, the launcher's arguments being
    // "--foo"; its exit code, or nullopt when it did not finish.
    std::optional<int> update_with(const std::filesystem::path& program);

    // The run's lines, without those of its error reports.
    std::vector<log_entry> log() const;

    // The launcher's record once it can be read: under Wine a file the
    // launcher has just renamed into place cannot always be opened at once.
    std::string recorded_arguments() const;
    std::string u(const std::filesystem::path& p) const;

    // The signed v2 and `signature` (a file of signed_launcher_dir(); ""
    // for none) beside the download; false when the build had no minisign
    // to sign with.
    bool use_signed_download(const std::string& signature = "launcher-v2.minisig");
    std::filesystem::path signature_of_download() const;

    // The refusal of the download: the log's error line naming it with
    // `reason`, "Update failed!", the installed launcher still `installed`
    // (v1 unless given) with nothing beside it, and the old launcher started
    // with "--skipUpdate".
    void expect_refused_and_old_launcher_started(const std::string& reason);
    void expect_refused_and_old_launcher_started(const std::string& reason,
                                                 const std::string& installed);
    bool holds_v1() const;

    // Short names for the two versions, which the cases compare with.
    const std::string& v1 = launcher_v1;
    const std::string& v2 = launcher_v2;
};

} // namespace tarvik::updater::test
