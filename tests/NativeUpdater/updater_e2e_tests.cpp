// The real NativeUpdater binary on real files, with test_launcher standing
// in for the launcher: it marks itself running, the updater waits for it,
// swaps the files and starts the new copy, which records its arguments.
//
// The runs never show UI: on POSIX DISPLAY and WAYLAND_DISPLAY are unset
// (message texts go to standard error) and $BROWSER is a recorder; on
// Windows only outcomes without a message box are driven (MessageBoxW would
// wait for a click), the others are covered through the desktop seam.
#include "NativeUpdater.h"
#include "installed_builds.h"
#include "launcher_handover.h"
#include "os.h"
#include "scoped_env.h"
#include "test_platform.h"
#include "test_support.h"
#include "updater_process_support.h"
#include "updater_test_support.h"

#include "build/build_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <optional>
#include <system_error>

namespace tarvik::updater::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarvik::test::read_file_bytes;
using tarvik::test::write_file_bytes;

// Generous bounds that only stop a broken run from hanging the suite.
constexpr auto hang_guard = 120s;

bool wait_for_file(const fs::path& file) {
    return test::wait_for_file(file, hang_guard);
}

class UpdaterEndToEnd : public UpdaterRunTest {
protected:
    void SetUp() override {
        UpdaterRunTest::SetUp();
        if (HasFatalFailure())
            return;
        fs::copy_file(launcher_program, current);
        fs::copy_file(launcher_program, download);
        std::ofstream(download, std::ios::binary | std::ios::app)
            << launcher_v2.substr(launcher_v1.size());
    }

    std::unique_ptr<child_process> start_updater(const std::vector<native_string_t>& args,
                                                 const fs::path& error_output = {}) {
        return start_child(updater_program, args, error_output);
    }
    std::vector<native_string_t> update_args(const std::vector<std::string>& launcher_args) {
        return test::update_args(current, download, launcher_args);
    }
    std::unique_ptr<child_process> start_running_launcher() {
        return start_holding_launcher(current, ready, release, hang_guard);
    }
    std::vector<std::string> log_texts() const {
        std::vector<std::string> out;
        for (const auto& e : without_error_report_lines(read_log_file(log_file)))
            out.push_back(e.text);
        return out;
    }
    static bool contains(const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // True once the run's log holds `line`; false when it has not within
    // the hang guard.
    bool wait_for_log_line(const std::string& line) const {
        return test::wait_for_log_line(log_file, line, hang_guard);
    }

    const fs::path updater_program = test::updater_program();
    const fs::path launcher_program = test_launcher_program();
    fs::path ready = temp.path() / "ready";
    fs::path release = temp.path() / "release";
};

TEST_F(UpdaterEndToEnd, WaitsForTheLauncherSwapsTheFilesAndRelaunchesWithItsArguments) {
    const std::vector<std::string> args = {"--workDir", "D:\\My Data\\", "say \"hi\"",
                                           "",          "tab\there",     "\xc3\xbc ber"};
    auto launcher = start_running_launcher();
    auto updater = start_updater(update_args(args));
    ASSERT_TRUE(updater);
    // The log file appears after the updater's first try at the lock: only
    // then may the launcher go, so the updater has really waited.
    ASSERT_TRUE(wait_for_file(log_file));
    write_file_bytes(release, "go");
    EXPECT_EQ(launcher->wait(hang_guard), 0);
    EXPECT_EQ(updater->wait(hang_guard), 0);

    ASSERT_TRUE(wait_for_file(record)) << "the new launcher was not started";
    EXPECT_EQ(split_record(read_file_bytes(record)), args);
    EXPECT_EQ(read_file_bytes(current), launcher_v2);
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_FALSE(fs::exists(download));

    const auto lines = log_texts();
    ASSERT_FALSE(lines.empty());
    const std::string start =
        " - going to update " + U(native_path(current)) + " using " + U(native_path(download));
    EXPECT_EQ(lines[0].substr(lines[0].size() - std::min(lines[0].size(), start.size())), start);
    EXPECT_EQ(lines[1], "Launcher is definitely closed.");
    EXPECT_EQ(lines.back(), "Update succeeded!");
}

// The launcher outlasts the five-second wait. The updater says so and
// attempts the update, but the launcher's file stays where it is until the
// launcher has exited: both systems rename a running program's file, so each
// back-up attempt fails while the launcher holds its lock (EBUSY on POSIX,
// ERROR_SHARING_VIOLATION on Windows) and is retried. The new launcher is
// never started beside the old one.
TEST_F(UpdaterEndToEnd, ALauncherThatOutlastsTheWaitKeepsItsFileUntilItExits) {
    const int busy = lock_is_a_file() ? EBUSY : platform_failure_codes().sharing_violation;
    auto launcher = start_running_launcher();
    auto updater = start_updater(update_args({"--foo"}));
    ASSERT_TRUE(updater);
    ASSERT_TRUE(wait_for_log_line("Launcher isn't closed. :("));
    ASSERT_TRUE(wait_for_log_line(std::to_string(busy) + ", going for attempt 3..."))
        << "the back-up went ahead under the running launcher";
    EXPECT_EQ(read_file_bytes(current), launcher_v1);
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_FALSE(fs::exists(record)) << "a second launcher was started";
    write_file_bytes(release, "go");
    EXPECT_EQ(launcher->wait(hang_guard), 0);
    const auto code = updater->wait(hang_guard);
    ASSERT_TRUE(code.has_value()) << "the updater did not finish";
    EXPECT_EQ(*code, 0);

    const auto lines = log_texts();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Launcher isn't closed. :(");
    EXPECT_EQ(lines[2], "Backing up previous version of the launcher...");
    EXPECT_TRUE(contains(lines, std::to_string(busy) + ", going for attempt 2..."));
    EXPECT_EQ(lines.back(), "Update succeeded!");
    ASSERT_TRUE(wait_for_file(record));
    EXPECT_EQ(split_record(read_file_bytes(record)), std::vector<std::string>{"--foo"});
    EXPECT_EQ(read_file_bytes(current), launcher_v2);
}

// A request to stop (a signal; a console control event on Windows) while
// the install is retried must not end the run with only the backup left:
// the retries stop, the backup goes back, and the process ends as the
// request asked, without starting anything.
class StopWhileInstalling : public UpdaterEndToEnd,
                            public ::testing::WithParamInterface<stop_request> {
protected:
    // Makes every install attempt fail after the download has passed its
    // check, and returns the error code the retries then log: the download
    // comes from another volume to a launcher name whose backup still fits
    // a file name but whose copy temporary (".NAME.partial-XXXXXX") does
    // not. (A handle on the download without delete sharing would not do:
    // the updater could not open the download to check it.)
    std::string keep_the_install_failing() {
        other_ = OtherVolumeDir::apart_from(temp.path(), why_not_);
        if (!other_)
            return {};
        const fs::path long_current = current.parent_path() / std::string(240, 'l');
        fs::rename(current, long_current);
        current = long_current;
        backup = current.string() + ".backup";
        const fs::path far_download = other_->path() / "launcher-new";
        fs::copy_file(download, far_download);
        fs::permissions(far_download, fs::perms::owner_all, fs::perm_options::add);
        fs::remove(download);
        download = far_download;
        // The code the system gives that copy, found by the same move of a
        // scratch file to a name as long.
        const fs::path scratch = other_->path() / "scratch";
        write_file_bytes(scratch, "scratch");
        if (os::move_file(native_path(scratch),
                          native_path(current.parent_path() / std::string(240, 'm')),
                          os::REPLACE_EXISTING | os::COPY_ALLOWED | os::WRITE_THROUGH)) {
            why_not_ = "a copy temporary of a 256-character name fits on this system";
            return {};
        }
        return std::to_string(os::last_error());
    }

    std::string why_not_;

private:
    std::unique_ptr<OtherVolumeDir> other_;
};

TEST_P(StopWhileInstalling, MovesTheBackupBackAndEnds) {
    const std::string failing = keep_the_install_failing();
    if (failing.empty())
        GTEST_SKIP() << why_not_;
    auto updater = start_child(updater_program, update_args({"--foo"}), {}, true);
    ASSERT_TRUE(updater);
    ASSERT_TRUE(wait_for_log_line(failing + ", going for attempt 2..."));
    ASSERT_TRUE(updater->request_stop(GetParam().value));
    const auto code = updater->wait(hang_guard);
    ASSERT_TRUE(code.has_value()) << "the updater did not stop";
    EXPECT_EQ(*code, GetParam().exit_code);

    EXPECT_EQ(read_file_bytes(current), launcher_v1);
    EXPECT_EQ(names_in(current.parent_path()),
              std::vector<std::string>{current.filename().u8string()});
    const auto lines = log_texts();
    EXPECT_TRUE(contains(lines, "Asked to stop: no further attempts."));
    EXPECT_TRUE(contains(lines, "Restored " + U(native_path(backup)) + " to " +
                                    U(native_path(current)) + " successfully."));
    EXPECT_EQ(lines.back(), "Asked to stop: ending the run with a whole launcher in place.");
    EXPECT_FALSE(fs::exists(record)) << "nothing is started after a request to stop";
}

INSTANTIATE_TEST_SUITE_P(Requests, StopWhileInstalling, ::testing::ValuesIn(stop_requests()),
                         [](const auto& test_info) { return test_info.param.name; });

TEST_F(UpdaterEndToEnd, TooFewArgumentsExitWithMinusOneAndWriteNoLog) {
    for (const auto& args : {std::vector<native_string_t>{}, {native_path(current)}}) {
        auto updater = start_updater(args);
        ASSERT_TRUE(updater);
        EXPECT_EQ(updater->wait(hang_guard), exit_code_of(-1));
    }
    EXPECT_FALSE(fs::exists(log_file));
    EXPECT_EQ(read_file_bytes(current), launcher_v1);
}

TEST_F(UpdaterEndToEnd, TheLogLandsInTheApplicationDataDirectory) {
    auto updater = start_updater(update_args({"--simulate_COMPLETE_SUCCESS"}));
    ASSERT_TRUE(updater);
    EXPECT_EQ(updater->wait(hang_guard), 0);
    if (!lock_is_a_file())
        EXPECT_EQ(log_file.filename(), "updateLog.txt"); // the prefix's own folder
    else
        EXPECT_EQ(log_file, home / ".velmora_caverns" / "updateLog.txt");
    const auto lines = log_texts();
    EXPECT_TRUE(contains(lines, "Simulation successful, result matched the expected result."));
    EXPECT_EQ(read_file_bytes(current), launcher_v1);
    EXPECT_FALSE(fs::exists(record)) << "a simulation starts nothing";
}

// Outcomes with a message box: POSIX only, where the box goes to standard
// error when there is no display.
class UpdaterEndToEndWithMessage : public UpdaterEndToEnd {
protected:
    void SetUp() override {
        // Skipped before waiting for a turn.
        if (!lock_is_a_file())
            GTEST_SKIP() << "MessageBoxW would wait for a click; the texts are checked through "
                            "the desktop seam in updater_tests";
        UpdaterEndToEnd::SetUp();
    }
};

TEST_F(UpdaterEndToEndWithMessage, ACompleteFailureTellsTheUserAndOpensTheDownloadPage) {
    const fs::path opened = temp.path() / "opened-url";
    record_opened_pages(temp.path() / "browser", opened);
    const fs::path errors = temp.path() / "stderr";

    auto updater = start_updater(update_args({"--simulate_COMPLETE_FAILURE"}), errors);
    ASSERT_TRUE(updater);
    EXPECT_EQ(updater->wait(hang_guard), 1);
    ASSERT_TRUE(wait_for_file(opened));
    EXPECT_EQ(read_file_bytes(opened), build_info().download_page_url);
    const std::string shown = read_file_bytes(errors);
    EXPECT_NE(shown.find("Tarvik native lancher updater"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Please reinstall the launcher from: " + build_info().download_page_url),
              std::string::npos)
        << shown;
    EXPECT_TRUE(contains(log_texts(), "Would exit with error, if this wasn't a simulation..."));
}

// The launcher's half (launcher_handover.h) against the real updater: the
// test launcher holds and hands over through that library, as users' do.
class LauncherHandOver : public UpdaterEndToEnd {
protected:
    // The download where the library puts it, holding `bytes`.
    fs::path downloaded(const std::string& bytes) {
        const auto file = tarvik::launcher::download_path_for(native_path(current));
        EXPECT_TRUE(file) << file.message;
        const fs::path path(file.path);
        EXPECT_EQ(path.parent_path(), current.parent_path()) << "not beside the launcher";
        write_file_bytes(path, bytes);
        return path;
    }
    std::unique_ptr<child_process> start_hand_over(const fs::path& download_file,
                                                   const std::vector<std::string>& args,
                                                   const fs::path& error_output = {}) {
        std::vector<native_string_t> launcher_args = {
            N("--hand-over"), native_path(updater_program), native_path(current),
            native_path(download_file)};
        for (const auto& a : args)
            launcher_args.push_back(N(a));
        return start_child(current, launcher_args, error_output);
    }
};

TEST_F(LauncherHandOver, ASecondLauncherSeesTheLockOfARunningOneAndItIsFreeAfterwards) {
    auto launcher = start_running_launcher();
    ASSERT_TRUE(launcher);
    {
        tarvik::launcher::launcher_lock second;
        EXPECT_TRUE(second.held_elsewhere());
    }
    write_file_bytes(release, "go");
    EXPECT_EQ(launcher->wait(hang_guard), 0);
    tarvik::launcher::launcher_lock after;
    EXPECT_FALSE(after.held_elsewhere());
}

TEST_F(LauncherHandOver, DownloadsGoBesideTheLauncherUnderNamesOfTheirOwn) {
    const auto a = tarvik::launcher::download_path_for(native_path(current));
    const auto b = tarvik::launcher::download_path_for(native_path(current));
    ASSERT_TRUE(a && b) << a.message << b.message;
    EXPECT_NE(a.path, b.path);
    for (const fs::path& p : {fs::path(a.path), fs::path(b.path)}) {
        EXPECT_EQ(p.parent_path(), current.parent_path());
        EXPECT_EQ(p.filename().u8string().substr(0, 1), ".");
        EXPECT_TRUE(fs::is_regular_file(p));
        EXPECT_EQ(fs::file_size(p), 0u);
    }
    const auto nowhere =
        tarvik::launcher::download_path_for(native_path(temp.path() / "gone" / "x"));
    EXPECT_FALSE(nowhere);
    EXPECT_NE(nowhere.message.find("Could not create the download file"), std::string::npos)
        << nowhere.message;
}

TEST_F(LauncherHandOver, ArgumentsArriveExactlyAndTheLockIsFreeAfterwards) {
    const std::vector<std::string> args = {
        "--workDir", "D:\\My Data\\", "say \"hi\"", "",
        "tab\there", "trailing\\",    "a\\\\\"b c", "\xc3\xbc ber \xe6\x97\xa5\xe6\x9c\xac"};
    const fs::path download_file = downloaded(launcher_v2);
    auto launcher = start_hand_over(download_file, args);
    ASSERT_TRUE(launcher);
    EXPECT_EQ(launcher->wait(hang_guard), 0);

    ASSERT_TRUE(wait_for_file(record)) << "the new launcher was not started";
    EXPECT_EQ(split_record(read_file_bytes(record)), args);
    EXPECT_EQ(read_file_bytes(current), launcher_v2);
    EXPECT_FALSE(fs::exists(download_file));
    EXPECT_FALSE(fs::exists(backup));
    // The updater has let go of the lock before it started the new launcher.
    tarvik::launcher::launcher_lock next;
    EXPECT_FALSE(next.held_elsewhere());
}

// A wrapper that reads the launcher's output through a pipe sees the pipe
// end when the launcher exits, not when the updater does: the updater gets
// none of the launcher's standard streams. The test holds the launcher lock,
// so the updater is still waiting for it when the pipe ends; with the lock
// free the update goes through.
TEST_F(LauncherHandOver, TheLaunchersOutputEndsWithItWhileTheUpdaterStillWaits) {
    tarvik::launcher::launcher_lock held;
    ASSERT_FALSE(held.held_elsewhere());
    // The launcher takes and lets go of a lock of another name; the updater
    // waits for the real one, which this test holds.
    const tarvik::test::scoped_env other_lock("TARVIK_TEST_LAUNCHER_LOCK",
                                              "TarvikHandOverPipeTest");
    const fs::path download_file = downloaded(launcher_v2);
    std::unique_ptr<output_pipe> output;
    auto launcher =
        start_child_into_pipe(current,
                              {N("--hand-over"), native_path(updater_program), native_path(current),
                               native_path(download_file), N("--foo")},
                              output);
    ASSERT_TRUE(launcher && output);
    EXPECT_EQ(launcher->wait(hang_guard), 0);
    std::string text;
    EXPECT_TRUE(output->read_to_end(hang_guard, text))
        << "the launcher's output is still open after it exited: " << text;
    // The updater runs, and has installed nothing while the lock is held.
    ASSERT_TRUE(wait_for_file(log_file)) << "the updater did not start";
    EXPECT_FALSE(fs::exists(record)) << "the updater ended before the lock was free";
    // Compared whole, never printed: a program's bytes in the output could
    // read as gtest's own markers.
    EXPECT_TRUE(read_file_bytes(current) == launcher_v1) << "the launcher was replaced";

    held.release();
    ASSERT_TRUE(wait_for_file(record)) << "the new launcher was not started";
    EXPECT_EQ(split_record(read_file_bytes(record)), std::vector<std::string>{"--foo"});
    EXPECT_TRUE(read_file_bytes(current) == launcher_v2) << "the new launcher is not installed";
}

TEST_F(LauncherHandOver, ARefusedDownloadStartsNothingAndSaysWhy) {
    const fs::path download_file = downloaded("");
    const fs::path errors = temp.path() / "stderr";
    auto launcher = start_hand_over(download_file, {"--foo"}, errors);
    ASSERT_TRUE(launcher);
    EXPECT_EQ(launcher->wait(hang_guard), 5);
    // What the launcher is told names the file and what is wrong with it.
    const auto handover = tarvik::launcher::hand_over_to_updater(
        native_path(updater_program), native_path(current), 1, native_path(download_file), {});
    EXPECT_FALSE(handover);
    EXPECT_NE(handover.message.find(U(native_path(download_file)) + " is empty"), std::string::npos)
        << handover.message;
    // The child's standard error is captured on POSIX.
    if (lock_is_a_file()) {
        EXPECT_NE(read_file_bytes(errors).find(handover.message), std::string::npos)
            << read_file_bytes(errors);
    }
    // Nothing ran: no log, no launcher started, both files as they were.
    sleep_ms(200);
    EXPECT_FALSE(fs::exists(log_file));
    EXPECT_FALSE(fs::exists(record));
    EXPECT_EQ(read_file_bytes(current), launcher_v1);
    EXPECT_TRUE(fs::exists(download_file));
}

TEST_F(LauncherHandOver, AnUpdaterThatCannotStartIsReported) {
    const fs::path download_file = downloaded(launcher_v2);
    const auto handover = tarvik::launcher::hand_over_to_updater(
        native_path(temp.path() / "no-updater"), native_path(current), 1,
        native_path(download_file), {});
    EXPECT_FALSE(handover);
    EXPECT_NE(handover.message.find("Could not start the updater"), std::string::npos)
        << handover.message;
    EXPECT_EQ(read_file_bytes(current), launcher_v1);
}

// The refusals below are made before anything starts. The hand-overs name an
// updater that does not exist: a hand-over that got past its checks says it
// could not start it, one refused says why, and nothing can have run.
constexpr const char* could_not_start = "Could not start the updater";

// The updater takes the simulation switches out of its arguments wherever
// they stand, so as launcher arguments they would turn a real update into a
// trial run that changes nothing and reports success.
TEST_F(LauncherHandOver, ASimulationSwitchAmongTheLauncherArgumentsIsRefused) {
    const fs::path download_file = downloaded(launcher_v2);
    const auto hand_over = [&](const std::vector<std::string>& args) {
        std::vector<native_string_t> launcher_args;
        for (const auto& a : args)
            launcher_args.push_back(N(a));
        return tarvik::launcher::hand_over_to_updater(native_path(temp.path() / "no-updater"),
                                                      native_path(current), 1,
                                                      native_path(download_file), launcher_args);
    };
    for (const std::string simulation :
         {"--simulate_COMPLETE_SUCCESS", "--simulate_LEFTOVER_BACKUP", "--simulate_BACKUP_FAILED",
          "--simulate_ROLLED_BACK", "--simulate_COMPLETE_FAILURE"}) {
        const auto handover = hand_over({"--workDir", "D:\\data", simulation, "--foo"});
        EXPECT_FALSE(handover);
        EXPECT_EQ(handover.message,
                  "The launcher argument " + simulation +
                      " is one of the updater's own simulation switches: the updater would make "
                      "the update a trial run that changes nothing and reports success; the "
                      "updater was not started.");
    }
    // Only the whole, exact argument is a switch: these reach the start.
    for (const std::string near_miss :
         {"--simulate_complete_success", "--simulate_ROLLED_BACK=1", " --simulate_ROLLED_BACK",
          "-simulate_ROLLED_BACK", "--simulate_", "--simulate_ROLLED_BACKUP"}) {
        const auto handover = hand_over({near_miss});
        EXPECT_NE(handover.message.find(could_not_start), std::string::npos)
            << near_miss << ": " << handover.message;
    }
    EXPECT_EQ(read_file_bytes(current), launcher_v1);
    EXPECT_TRUE(fs::exists(download_file));
}

// With an update key, the hand-over applies the updater's rule to the release
// the signature names, counting the running launcher as installed.
struct SignedHandOverCase {
    const char* name;
    const char* signature; // beside the signed v2, in the build's signed/ folder
    std::uint64_t own_build;
    std::optional<std::uint64_t> recorded; // the updater's mark at the launcher's path
    bool with_key;
    // What the refusal says of the download; empty: it goes to the start.
    std::function<std::string()> reason;
};

void PrintTo(const SignedHandOverCase& c, std::ostream* os) {
    *os << c.name;
}

std::string not_newer(const std::string& offered, const std::string& newest) {
    return "is signed as build " + offered + ", not newer than build " + newest +
           ", the newest installed here";
}

std::string builds(const std::string& signed_build, const std::string& newest) {
    return " (signed build: " + signed_build + "; newest build installed here: " + newest + ")";
}

const SignedHandOverCase signed_hand_over_cases[] = {
    {"NewerThanItself", "launcher-v2.build3.minisig", 2, std::nullopt, true,
     [] { return std::string(); }},
    {"NewerThanItselfAndTheRecord", "launcher-v2.build3.minisig", 1, 2, true,
     [] { return std::string(); }},
    {"ItsOwnBuild", "launcher-v2.build2.minisig", 2, std::nullopt, true,
     [] { return not_newer("2", "2"); }},
    {"OlderThanItself", "launcher-v2.build1.minisig", 2, std::nullopt, true,
     [] { return not_newer("1", "2"); }},
    {"NotNewerThanTheRecord", "launcher-v2.build3.minisig", 1, 3, true,
     [] { return not_newer("3", "3"); }},
    {"NewerThanTheRecordButNotItself", "launcher-v2.build3.minisig", 5, 2, true,
     [] { return not_newer("3", "5"); }},
    {"AnotherProduct", "launcher-v2.other-product.minisig", 1, std::nullopt, true,
     [] {
         return "is signed as a release of other_product, not of " + build_info().product_id +
                builds("9", "1");
     }},
    {"NoProduct", "launcher-v2.no-product.minisig", 1, std::nullopt, true,
     [] {
         return "has a signature that names no product: its trusted comment has no product= "
                "token" +
                builds("2", "1");
     }},
    {"NoBuild", "launcher-v2.no-build.minisig", 1, std::nullopt, true,
     [] {
         return "has a signature that names no build: its trusted comment has no build= token" +
                builds("none", "1");
     }},
    {"BuildTwice", "launcher-v2.duplicate-build.minisig", 1, std::nullopt, true,
     [] {
         return std::string("has a signature whose trusted comment is malformed: build= appears "
                            "twice (build=2 and build=3) (newest build installed here: 1)");
     }},
    // A build without a key asks for no signature and reads none.
    {"NoKeyNoRule", "launcher-v2.no-product.minisig", 5, std::nullopt, false,
     [] { return std::string(); }},
};

class SignedHandOver : public LauncherHandOver,
                       public ::testing::WithParamInterface<SignedHandOverCase> {
protected:
    void TearDown() override {
        // On Windows the application-data folder is the Wine prefix's own.
        if (!recorded_.empty()) {
            std::error_code ec;
            fs::remove(recorded_, ec);
        }
        LauncherHandOver::TearDown();
    }
    fs::path recorded_;
};

TEST_P(SignedHandOver, RefusesWhatTheUpdaterWouldRefuse) {
    const SignedHandOverCase& c = GetParam();
    const fs::path signed_dir = signed_launcher_dir();
    if (signed_dir.empty())
        GTEST_SKIP() << "minisign was not found when the build was configured";
    const fs::path download_file = downloaded(read_file_bytes(signed_dir / "launcher-v2"));
    write_file_bytes(download_file.string() + ".minisig",
                     read_file_bytes(signed_dir / c.signature));
    if (c.recorded) {
        const installed_builds marks(app_data_directory());
        ASSERT_TRUE(marks.record(native_path(current), *c.recorded));
        recorded_ = fs::path(marks.record_file(native_path(current)));
    }
    std::string key;
    if (c.with_key) {
        const std::string pub = read_file_bytes(test_keys_dir() / "test_update.pub");
        const auto line = pub.find('\n');
        ASSERT_NE(line, std::string::npos) << "keys/test_update.pub";
        key = pub.substr(line + 1, pub.find_first_of("\r\n", line + 1) - line - 1);
    }

    const auto handover = tarvik::launcher::hand_over_to_updater(
        native_path(temp.path() / "no-updater"), native_path(current), c.own_build,
        native_path(download_file), {N("--foo")}, key);
    EXPECT_FALSE(handover);
    const std::string reason = c.reason();
    if (reason.empty()) {
        EXPECT_NE(handover.message.find(could_not_start), std::string::npos) << handover.message;
    } else {
        EXPECT_EQ(handover.message, "The download " + U(native_path(download_file)) + " " + reason +
                                        "; the updater was not started.");
    }
    EXPECT_EQ(read_file_bytes(current), launcher_v1);
    EXPECT_TRUE(fs::exists(download_file));
}

INSTANTIATE_TEST_SUITE_P(Table, SignedHandOver, ::testing::ValuesIn(signed_hand_over_cases),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

} // namespace
} // namespace tarvik::updater::test
