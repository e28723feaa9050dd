// The run sequence: switches, the outcome table, the message texts, the
// relaunch and the download page, the launcher wait, the catch-all and the
// log set-up. Simulated runs touch no file; the others work on real files.
#include "NativeUpdater.h"
#include "executable_images.h"
#include "launcher_instance_lock.h"
#include "test_platform.h"
#include "test_support.h"
#include "updater_test_support.h"

#include "build/build_info.h"
#include "logging/LogSystem.h"
#include "utils/SentryClientSlot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <regex>
#include <stdexcept>

namespace tarvik::updater::test {
namespace {

namespace fs = std::filesystem;
using tarvik::test::read_file_bytes;
using tarvik::test::write_file_bytes;

// Keeps what the log sends to the current client, in order of arrival, so a test can count
// breadcrumbs and events separately. The origin of an event is dropped.
class RecordingClient final : public SentryClientInterface {
public:
    std::vector<SentryBreadcrumb> breadcrumbs;
    std::vector<std::string> events;
    void add_breadcrumb(SentryBreadcrumb b) override { breadcrumbs.push_back(std::move(b)); }
    void send_event(std::string_view text, const SentryEventOrigin&) override {
        events.emplace_back(text);
    }
};

// Base of the tests that call run in this process. The desktop and the pause are recorders, so
// message boxes, relaunches, download pages and waits can be counted afterwards instead of
// happening.
class RunTest : public tarvik::test::TempDirTest {
protected:
    void SetUp() override { isolate_run(options, pause, log_path, temp.path()); }
    void TearDown() override {
        // The client is shared by the whole process; left in place, it would go on receiving the
        // lines of later tests.
        current_sentry_client::set(nullptr);
        // Lets go of the log file so the directory can be removed.
        logging::close_file_log();
    }

    // The arguments start with the current file and the download, without a program name in front.
    // The result is the exit code of the run.
    int run_with(const std::vector<std::string>& utf8_args) {
        std::vector<native_string_t> args;
        for (const auto& a : utf8_args)
            args.push_back(N(a));
        return run(args, desktop, options);
    }
    std::vector<log_entry> log() const { return read_log_file(log_path); }
    std::string u(const fs::path& p) const { return U(native_path(p)); }

    // The fixture does not create the appdata directory itself, which lets a test take its absence
    // as proof that the log was never set up.
    fs::path log_path = temp.path() / "appdata" / "updateLog.txt";
    RecordingDesktop desktop;
    PauseRecorder pause;
    RunOptions options;
};

// ---- simulated runs -------------------------------------------------------

struct ExpectedLine {
    // What text means depends on the entry: usually the whole line, for a retry just the attempt
    // number, and for the leftover backup warning the beginning of the line. matches() tells these
    // cases apart.
    std::string level;
    std::string text;
    bool retry = false; // "<code>, going for attempt <text>..."
};

// Counting starts at 2 because the first attempt is not announced. A limit of 30 therefore gives
// 29 lines, for attempts 2 to 30, and a limit of 120 gives 119.
std::vector<ExpectedLine> retries(const std::string& level, int limit) {
    std::vector<ExpectedLine> out;
    for (int n = 2; n <= limit; ++n)
        out.push_back({level, std::to_string(n), true});
    return out;
}

void append(std::vector<ExpectedLine>& to, const std::vector<ExpectedLine>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// Every line after the start line of a simulated run of A.exe/B.exe.
std::vector<ExpectedLine> simulated_lines(update_result r,
                                          const std::vector<std::string>& relaunch_args) {
    // The list follows the order of the update steps and branches where the chosen outcome leaves
    // the path of success. A COMPLETE_SUCCESS with one relaunch argument gives 14 lines; a
    // COMPLETE_FAILURE gives 159, of which 29 are install retries and 119 restore retries.
    std::vector<ExpectedLine> e = {{"Info", "Launcher is definitely closed."},
                                   {"Info", "Simulating update run..."},
                                   {"Info", "Backing up previous version of the launcher..."}};
    // A failed back-up ends the steps here, so no install or rollback lines follow. Its retries
    // are warnings, while those of the later steps are errors.
    if (r == BACKUP_FAILED) {
        append(e, retries("Warning", 30));
        e.push_back({"Error", "Could not back up file: A.exe by moving to A.exe.backup."});
    } else {
        e.push_back({"Info", "Previous version has been backed up as A.exe.backup."});
        e.push_back({"Info", "Installing new version of the launcher..."});
        // Both outcomes share the failed install and the start of the rollback. They part at the
        // restore, which either uses up its 120 attempts or succeeds without a retry.
        if (r == ROLLED_BACK || r == COMPLETE_FAILURE) {
            append(e, retries("Error", 30));
            e.push_back({"Error", "Failed to install update: B.exe. Going to attempt a rollback."});
            e.push_back({"Info", "Restoring the old version of the launcher..."});
            if (r == COMPLETE_FAILURE) {
                append(e, retries("Error", 120));
                e.push_back({"Error", "Could not restore file by moving: A.exe.backup to "
                                      "A.exe!!! This is a fatal error."});
            } else {
                e.push_back({"Info", "Restored A.exe.backup to A.exe successfully."});
            }
        } else {
            e.push_back({"Info", "Moved B.exe to A.exe successfully."});
            e.push_back({"Info", "Removing backup file A.exe.backup"});
            // The text stops before the error code because the code is not fixed; matches() checks
            // the rest of the line with a pattern.
            if (r == LEFTOVER_BACKUP) {
                append(e, retries("Error", 30));
                e.push_back({"Warning",
                             "Couldn't remove previous version backup: A.exe.backup with "
                             "error code ",
                             false});
            } else {
                e.push_back({"Info", "Removed backup A.exe.backup successfully."});
            }
        }
    }
    e.push_back({"Info", "Simulation successful, result matched the expected result."});
    if (r == COMPLETE_SUCCESS || r == LEFTOVER_BACKUP)
        e.push_back({"Info", "Update succeeded!"});
    else if (r == COMPLETE_FAILURE)
        e.push_back({"Error", "Update failed completely and the launcher is unrecoverable!"});
    else
        e.push_back({"Error", "Update failed!"});
    // A complete failure leaves no launcher to start, so neither the current file nor the
    // arguments are listed.
    if (r == COMPLETE_FAILURE) {
        e.push_back({"Info", "Would exit with error, if this wasn't a simulation..."});
    } else {
        e.push_back({"Info", "Would run launcher, if this wasn't a simulation..."});
        e.push_back({"Info", "currentFile would be: A.exe"});
        // The heading is left out along with the list when there are no arguments, so the current
        // file is then the last line.
        if (!relaunch_args.empty()) {
            e.push_back({"Info", "Args would be:"});
            for (const auto& a : relaunch_args)
                e.push_back({"Info", a});
        }
    }
    return e;
}

// Level and source file are compared first, for all entries. Error codes may be any whole number,
// negative ones included, since they differ between platforms; the remaining text has to agree
// exactly.
bool matches(const ExpectedLine& e, const log_entry& line) {
    static const std::regex retry("^(-?[0-9]+), going for attempt ([0-9]+)\\.\\.\\.$");
    static const std::regex leftover("^Couldn't remove previous version backup: A\\.exe\\.backup "
                                     "with error code -?[0-9]+\\. This is probably OK, but we are "
                                     "not happy about it\\.\\.\\.$");
    if (line.level != e.level || line.file != "NativeUpdaterWin32.cpp")
        return false;
    std::smatch m;
    // m[1] is the error code and is ignored; m[2] is the attempt number. "5, going for attempt
    // 2..." thus matches an entry with text "2" but not one with "3".
    if (e.retry)
        return std::regex_match(line.text, m, retry) && m[2] == e.text;
    // The retry case is dealt with above, so a warning with this beginning can only be the
    // leftover backup line.
    if (e.level == "Warning" && e.text.rfind("Couldn't remove", 0) == 0)
        return std::regex_match(line.text, leftover);
    return line.text == e.text;
}

struct SimulationCase {
    update_result result;
    const char* flag;
};

// googletest finds this function by its name and argument type and prints the switch in place of
// the raw bytes of the struct.
void PrintTo(const SimulationCase& c, std::ostream* os) {
    *os << c.flag;
}

class SimulatedRun : public RunTest, public ::testing::WithParamInterface<SimulationCase> {};

// Runs each outcome through the switch that forces it and checks the log, the client, the desktop
// and the exit code together. The outcomes differ in their expected values, not in the checks, up
// to the message box that a success does not show.
TEST_P(SimulatedRun, WritesEveryLineAndActsOnTheOutcome) {
    const auto [result, flag] = GetParam();
    auto client = std::make_shared<RecordingClient>();
    current_sentry_client::set(client);
    write_file_bytes(temp.path() / "A.exe", "untouched");

    // The switch is meant for the updater and must not reach the launcher, while --foo has to be
    // passed on.
    const int code = run_with({"A.exe", "B.exe", flag, "--foo"});

    const bool success = result == COMPLETE_SUCCESS || result == LEFTOVER_BACKUP;
    std::vector<std::string> relaunch_args = {"--foo"};
    if (!success)
        relaunch_args.push_back("--skipUpdate");
    const auto lines = log();
    const auto expected = simulated_lines(result, relaunch_args);
    // The extra line is the start line, checked by itself because it carries the time. This has to
    // be an ASSERT: the loop below indexes lines by the size of expected and would run past the
    // end of a shorter log.
    ASSERT_EQ(lines.size(), expected.size() + 1);
    EXPECT_TRUE(std::regex_match(
        lines[0].text, std::regex("^[0-9]{2}-[0-9]{2}-[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} - "
                                  "going to update A\\.exe using B\\.exe$")))
        << lines[0].text;
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(matches(expected[i], lines[i + 1]))
            << "line " << i + 1 << ": [" << lines[i + 1].level << "] " << lines[i + 1].text
            << "\nexpected: [" << expected[i].level << "] " << expected[i].text;

    // Breadcrumbs of category update for every line; the outcome line of a
    // failure is an event instead.
    const std::size_t events = success ? 0 : 1;
    // A rolled back run gives one event and one breadcrumb fewer than there are log lines; a
    // successful run gives no event and as many breadcrumbs as lines.
    EXPECT_EQ(client->events.size(), events);
    EXPECT_EQ(client->breadcrumbs.size(), lines.size() - events);
    for (const auto& b : client->breadcrumbs) {
        EXPECT_EQ(b.category, "update");
        EXPECT_EQ(b.type, "default");
    }
    if (!success) {
        const std::string outcome_line =
            result == COMPLETE_FAILURE
                ? "Update failed completely and the launcher is unrecoverable!"
                : "Update failed!";
        ASSERT_EQ(client->events.size(), 1u);
        EXPECT_EQ(client->events[0].substr(0, 7), "[Error:");
        // Only the beginning and the end of the event are compared, as the log prefix between them
        // holds parts that change from run to run.
        EXPECT_EQ(client->events[0].substr(client->events[0].size() - outcome_line.size()),
                  outcome_line);
    }

    // Nothing is touched, nothing waits, nothing is started.
    EXPECT_EQ(read_file_bytes(temp.path() / "A.exe"), "untouched");
    EXPECT_TRUE(pause.pauses.empty());
    EXPECT_TRUE(desktop.launches.empty());
    // Code 1 is kept for the outcome without a working launcher. A failed back-up and a rollback
    // return 0, because the old version can still start.
    EXPECT_EQ(code, result == COMPLETE_FAILURE ? 1 : 0);
    EXPECT_EQ(desktop.download_pages, result == COMPLETE_FAILURE ? 1 : 0);
    ASSERT_EQ(desktop.messages.size(), success ? 0u : 1u);
    if (success)
        return;
    const std::string message = U(desktop.messages[0]);
    const std::string code_pattern = result == ROLLED_BACK ? "0" : "-?[0-9]+";
    // The download page address goes into the pattern as plain text, so a backslash is put before
    // its characters . ? + and *. Unescaped, a dot would match any character and a question mark
    // would make the one before it optional.
    std::string pattern;
    if (result == BACKUP_FAILED)
        pattern = "The updater encountered a problem while backing up the original file A\\.exe as "
                  "A\\.exe\\.backup\nError code: " +
                  code_pattern + "\nThe old version will start again\\.";
    else if (result == ROLLED_BACK)
        pattern = "The updater encountered a problem and rolled back to the previous version\\.\n"
                  "Error code: 0\nThe old version will start again\\.";
    else
        pattern = "The updater encountered a problem and was unable to roll back to the previous "
                  "version\\.\nError code: -?[0-9]+\n\nPlease reinstall the launcher from: " +
                  std::regex_replace(build_info().download_page_url, std::regex("[.?+*]"), "\\$&") +
                  "\n\nWe'll just open it for you\\.\\.\\.";
    EXPECT_TRUE(std::regex_match(message, std::regex(pattern))) << message;
}

// The test name is the switch without its first 11 characters, the length of "--simulate_", since
// a test name may not contain dashes. The first case is therefore named COMPLETE_SUCCESS.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, SimulatedRun,
    ::testing::Values(SimulationCase{COMPLETE_SUCCESS, "--simulate_COMPLETE_SUCCESS"},
                      SimulationCase{LEFTOVER_BACKUP, "--simulate_LEFTOVER_BACKUP"},
                      SimulationCase{BACKUP_FAILED, "--simulate_BACKUP_FAILED"},
                      SimulationCase{ROLLED_BACK, "--simulate_ROLLED_BACK"},
                      SimulationCase{COMPLETE_FAILURE, "--simulate_COMPLETE_FAILURE"}),
    [](const auto& test_case) { return std::string(test_case.param.flag + 11); });

TEST_F(RunTest, TheLastSwitchWins) {
    EXPECT_EQ(
        run_with({"A.exe", "B.exe", "--simulate_COMPLETE_FAILURE", "--simulate_COMPLETE_SUCCESS"}),
        0);
    EXPECT_TRUE(desktop.messages.empty());
    EXPECT_EQ(desktop.download_pages, 0);
    const auto lines = log();
    // With the current file as the last line there was no argument list, so both switches were
    // taken out, the overruled one as well.
    EXPECT_EQ(lines.back().text, "currentFile would be: A.exe");
}

// A download name carrying a line break and a made-up log line cannot put
// that line into the log: the name stays inside its own statement.
TEST_F(RunTest, AFileNameCannotForgeALogLine) {
    // Copies the shape of a real log prefix, so that the reader would accept it as an entry if it
    // ever began a line of its own.
    const std::string forged = "[Info: 2026-01-01 00:00:00.0000000: NativeUpdaterWin32.cpp(1)] "
                               "Update succeeded!";
    // A failed back-up is simulated because that run never writes "Update succeeded!" itself.
    // Finding that text as an entry could then only come from the file name.
    EXPECT_EQ(run_with({"A.exe", "B.exe\r\n" + forged, "--simulate_BACKUP_FAILED"}), 0);
    const auto entries = log();
    ASSERT_FALSE(entries.empty());
    for (const auto& e : entries) {
        // An empty level marks a line in which the reader found no prefix, which is what the rest
        // of a broken name would look like.
        EXPECT_FALSE(e.level.empty()) << "a line without a prefix: " << e.text;
        EXPECT_NE(e.text, "Update succeeded!");
    }
    // The line break shows up in the start line as the four characters \r\n spelled out, so the
    // name is still readable in full.
    EXPECT_NE(entries[0].text.find("B.exe\\r\\n" + forged), std::string::npos) << entries[0].text;
}

TEST_F(RunTest, TooFewArgumentsEndTheRunBeforeAnything) {
    // The run needs both the current file and the download, so no argument and one argument are
    // the two cases that fall short.
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"A.exe"}}) {
        EXPECT_EQ(run_with(args), -1);
    }
    // Not even the log directory exists, so the arguments are checked before the log is set up.
    EXPECT_FALSE(fs::exists(log_path.parent_path()));
    EXPECT_TRUE(desktop.messages.empty());
    EXPECT_TRUE(desktop.launches.empty());
    EXPECT_TRUE(pause.pauses.empty());
}

// ---- real runs --------------------------------------------------------------

class RealRun : public RunTest {
protected:
    void SetUp() override {
        RunTest::SetUp();
        fs::create_directories(current.parent_path());
        write_launcher_file(current, old_launcher);
        write_launcher_file(download, new_launcher);
    }
    int run_update(const std::vector<std::string>& launcher_args) {
        std::vector<native_string_t> args = {native_path(current), native_path(download)};
        for (const auto& a : launcher_args)
            args.push_back(N(a));
        return run(args, desktop, options);
    }
    std::vector<native_string_t> natives(const std::vector<std::string>& utf8) {
        std::vector<native_string_t> out;
        for (const auto& s : utf8)
            out.push_back(N(s));
        return out;
    }

    // The space in the directory name makes every real run handle a path that would fall apart if
    // it were split at blanks.
    fs::path current = temp.path() / "My Launcher" / "launcher.exe";
    fs::path backup = temp.path() / "My Launcher" / "launcher.exe.backup";
    fs::path download = temp.path() / "download.exe";
    // The two images differ in content, so comparing bytes tells which launcher is in place after
    // a run.
    const std::string old_launcher = native_launcher_bytes('o', 600);
    const std::string new_launcher = native_launcher_bytes('n', 700);
};

TEST_F(RealRun, SuccessRelaunchesWithTheArgumentsUnchanged) {
    // These are arguments that careless quoting would damage: a trailing backslash, inner quotes,
    // an empty text and doubled backslashes. They must reach the desktop as the same list, with
    // nothing added after a success.
    const std::vector<std::string> args = {"--workDir", "D:\\My Data\\", "say \"hi\"", "",
                                           "a\\\\b"};
    EXPECT_EQ(run_update(args), 0);
    EXPECT_EQ(read_file_bytes(current), new_launcher);
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_TRUE(desktop.messages.empty());
    ASSERT_EQ(desktop.launches.size(), 1u);
    EXPECT_EQ(desktop.launches[0].current_file, native_path(current));
    EXPECT_EQ(desktop.launches[0].args, natives(args));
    EXPECT_EQ(desktop.download_pages, 0);
    const auto lines = log();
    EXPECT_EQ(lines.back().text, "Update succeeded!");
    for (const auto& l : lines)
        EXPECT_NE(l.text, "Simulating update run...");
}

TEST_F(RealRun, ASwitchInAnotherCaseIsPassedOnAndNoSimulationHappens) {
    // Switches are compared with their case, so this one is an ordinary launcher argument and the
    // files are really replaced.
    EXPECT_EQ(run_update({"--SIMULATE_ROLLED_BACK"}), 0);
    EXPECT_EQ(read_file_bytes(current), new_launcher);
    ASSERT_EQ(desktop.launches.size(), 1u);
    EXPECT_EQ(desktop.launches[0].args, natives({"--SIMULATE_ROLLED_BACK"}));
}

TEST_F(RealRun, LeftoverBackupCountsAsSuccess) {
    fs::remove(current);
    put_directory_at(current);
    // Neither a message nor --skipUpdate: to the player this outcome looks the same as a complete
    // success.
    EXPECT_EQ(run_update({"--foo"}), 0);
    EXPECT_TRUE(desktop.messages.empty());
    ASSERT_EQ(desktop.launches.size(), 1u);
    EXPECT_EQ(desktop.launches[0].args, natives({"--foo"}));
    EXPECT_EQ(log().back().text, "Update succeeded!");
}

TEST_F(RealRun, BackupFailureShowsTheFilesAndStartsTheOldVersion) {
    // The directory stays for the whole run, so no back-up attempt can succeed and the old
    // launcher is never moved.
    put_directory_at(backup);
    EXPECT_EQ(run_update({"--foo"}), 0);
    ASSERT_EQ(desktop.messages.size(), 1u);
    // Built from native strings, so the paths are compared without a conversion. The code is the
    // one the platform gives for moving a file onto a directory.
    EXPECT_EQ(desktop.messages[0],
              N("The updater encountered a problem while backing up the original file ") +
                  native_path(current) + N(" as ") + native_path(current) +
                  N(".backup\nError code: ") +
                  N(std::to_string(platform_failure_codes().target_is_directory)) +
                  N("\nThe old version will start again."));
    ASSERT_EQ(desktop.launches.size(), 1u);
    // The extra argument goes behind the player's own, whose order is kept.
    EXPECT_EQ(desktop.launches[0].args, natives({"--foo", "--skipUpdate"}));
    EXPECT_EQ(read_file_bytes(current), old_launcher);
    EXPECT_EQ(log().back().text, "Update failed!");
}

TEST_F(RealRun, RollbackShowsErrorCodeZeroAndAppendsSkipUpdate) {
    desktop.relaunch_errors = {8, 0};
    EXPECT_EQ(run_update({"--foo", "--bar"}), 0);
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(desktop.messages[0],
              N("The updater encountered a problem and rolled back to the previous version.\n"
                "Error code: 0\nThe old version will start again."));
    ASSERT_EQ(desktop.launches.size(), 2u);
    EXPECT_EQ(desktop.launches[1].args, natives({"--foo", "--bar", "--skipUpdate"}));
    EXPECT_EQ(read_file_bytes(current), old_launcher);
}

TEST_F(RealRun, CompleteFailureOpensTheDownloadPageInstead) {
    // The new launcher does not start, and by then something has taken the
    // launcher's name, so the old one cannot go back.
    desktop.relaunch_errors = {8};
    desktop.on_relaunch = [&] {
        fs::remove(current);
        put_directory_at(current);
    };
    EXPECT_EQ(run_update({"--foo"}), 1);
    EXPECT_EQ(desktop.launches.size(), 1u);
    EXPECT_EQ(desktop.download_pages, 1);
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(desktop.messages[0],
              N("The updater encountered a problem and was unable to roll back to the previous "
                "version.\nError code: ") +
                  N(std::to_string(platform_failure_codes().target_is_directory)) +
                  N("\n\nPlease reinstall the launcher from: " + build_info().download_page_url +
                    "\n\nWe'll just open it for you..."));
    EXPECT_EQ(read_file_bytes(backup), old_launcher);
    EXPECT_EQ(log().back().text, "Update failed completely and the launcher is unrecoverable!");
}

TEST_F(RealRun, TheLockIsReleasedBeforeTheMessageBox) {
    // Without a download the update fails, which is what brings up a message box to look from.
    fs::remove(download);
    bool free_during_box = false;
    desktop.on_message = [&] {
        // Tries to take the same lock while the box is open. held() is true only if the run has
        // already let go of it.
        free_during_box = launcher_instance_lock(options.lock_name).held();
    };
    run_update({});
    EXPECT_TRUE(free_during_box);
}

// A launcher that outlasts the wait keeps its file in place until it exits:
// both systems would rename a running program's file at once, so a back-up
// attempt fails (EBUSY, ERROR_SHARING_VIOLATION) while the lock is held
// elsewhere. Here it exits after the second back-up retry.
TEST_F(RealRun, ARunningLauncherIsWaitedForFiveTimesThenTheBackUpWaitsForIt) {
    auto launcher = hold_launcher_mark(options.lock_name);
    ASSERT_TRUE(launcher);
    pause.on_pause = [&](int n) {
        if (n == 7)
            launcher.reset();
    };
    EXPECT_EQ(run_update({}), 0);
    const auto lines = log();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1].text, "Launcher isn't closed. :(");
    EXPECT_EQ(lines[2].text, "Backing up previous version of the launcher...");
    EXPECT_EQ(read_file_bytes(current), new_launcher);
    EXPECT_TRUE(desktop.messages.empty());
    EXPECT_EQ(pause.pauses,
              std::vector<std::chrono::milliseconds>(7, std::chrono::milliseconds(1000)));
    const std::string busy =
        std::to_string(lock_is_a_file() ? EBUSY : platform_failure_codes().sharing_violation);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[3].level, "Warning");
    EXPECT_EQ(lines[3].text, busy + ", going for attempt 2...");
    EXPECT_EQ(lines[4].text, busy + ", going for attempt 3...");
    EXPECT_EQ(lines[5].text, "Previous version has been backed up as " + u(backup) + ".");
}

TEST_F(RealRun, ALauncherThatExitsDuringTheWaitIsSeenClosed) {
    auto launcher = hold_launcher_mark(options.lock_name);
    ASSERT_TRUE(launcher);
    // The lock is free after the second pause, so the next look finds the launcher closed and the
    // remaining three pauses are skipped.
    pause.on_pause = [&](int n) {
        if (n == 2)
            launcher.reset();
    };
    EXPECT_EQ(run_update({}), 0);
    EXPECT_EQ(pause.pauses.size(), 2u);
    EXPECT_EQ(log()[1].text, "Launcher is definitely closed.");
}

// The run hands its key to the download check: with one set, a download
// without a signature is refused and the old launcher started again.
TEST_F(RealRun, AKeyInTheOptionsAsksEveryDownloadForItsSignature) {
    // Setting the key is the only change from a run that succeeds, so the refusal below comes from
    // the missing signature.
    options.update_public_key =
        "RWTZ4GL2CjsnYaId7t00lezF2xLuStZ+AmfXKeP0uysIkJxbuuBG9+hH"; // keys/test_update.pub
    // A refusal still returns 0: the old launcher was never moved and is started again.
    EXPECT_EQ(run_update({"--foo"}), 0);
    EXPECT_EQ(read_file_bytes(current), old_launcher);
    EXPECT_EQ(read_file_bytes(download), new_launcher);
    ASSERT_EQ(desktop.launches.size(), 1u);
    EXPECT_EQ(desktop.launches[0].args, natives({"--foo", "--skipUpdate"}));
    const auto lines = log();
    // Just the beginning is compared; the reason that follows the colon is left open.
    const std::string refusal =
        "Refusing to update: the new file " + u(download) + " has no valid signature: ";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const log_entry& e) {
        return e.level == "Error" && e.text.rfind(refusal, 0) == 0;
    }));
    EXPECT_EQ(lines.back().text, "Update failed!");
}

// The update commits to the new launcher only once it has started: until
// then the backup is the player's launcher.
TEST_F(RealRun, TheBackupStaysUntilTheNewLauncherHasStarted) {
    bool backup_kept = false;
    std::string installed_at_start;
    desktop.on_relaunch = [&] {
        backup_kept = read_file_bytes(backup) == old_launcher;
        installed_at_start = read_file_bytes(current);
    };
    EXPECT_EQ(run_update({"--foo"}), 0);
    ASSERT_EQ(desktop.launches.size(), 1u);
    EXPECT_EQ(desktop.launches[0].args, natives({"--foo"}));
    EXPECT_TRUE(backup_kept);
    EXPECT_EQ(installed_at_start, new_launcher);
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_TRUE(desktop.messages.empty());
    const auto lines = log();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3].text, "Removing backup file " + u(backup));
    EXPECT_EQ(lines[lines.size() - 2].text, "Removed backup " + u(backup) + " successfully.");
    EXPECT_EQ(lines.back().text, "Update succeeded!");
}

// A new launcher that cannot be started (a truncated program, a script
// without its interpreter) costs the player nothing: the old one goes back
// and is started as after any failed update.
TEST_F(RealRun, ANewLauncherThatCannotStartIsRolledBack) {
    desktop.relaunch_errors = {8, 0};
    EXPECT_EQ(run_update({"--foo"}), 0);
    ASSERT_EQ(desktop.launches.size(), 2u);
    EXPECT_EQ(desktop.launches[0].args, natives({"--foo"}));
    EXPECT_EQ(desktop.launches[1].args, natives({"--foo", "--skipUpdate"}));
    EXPECT_EQ(read_file_bytes(current), old_launcher);
    EXPECT_FALSE(fs::exists(backup));
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(desktop.messages[0],
              N("The updater encountered a problem and rolled back to the previous version.\n"
                "Error code: 0\nThe old version will start again."));
    const auto lines = log();
    const auto line = [&](const std::string& text) {
        return std::find_if(lines.begin(), lines.end(),
                            [&](const log_entry& e) { return e.text == text; });
    };
    const auto failed_start = line("Could not start the new launcher " + u(current) +
                                   ", error code 8. Going to attempt a rollback.");
    ASSERT_NE(failed_start, lines.end());
    EXPECT_EQ(failed_start->level, "Error");
    EXPECT_EQ((failed_start + 1)->text, "Restoring the old version of the launcher...");
    EXPECT_EQ((failed_start + 2)->text,
              "Restored " + u(backup) + " to " + u(current) + " successfully.");
    EXPECT_EQ(line("Removing backup file " + u(backup)), lines.end());
    EXPECT_EQ(lines.back().text, "Update failed!");
}

// The relaunch can fail after either kind of run, and the player must end up at the download page
// both times.
struct RelaunchFailureCase {
    const char* name;
    bool update_fails; // the old launcher is started again after a refusal
};

void PrintTo(const RelaunchFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class RelaunchFailure : public RealRun,
                        public ::testing::WithParamInterface<RelaunchFailureCase> {};

// A launcher that cannot be started leaves the player nothing that runs:
// the download page, as after an unrecoverable update, and exit code 1.
TEST_P(RelaunchFailure, OpensTheDownloadPageAndReturnsOne) {
    if (GetParam().update_fails)
        fs::remove(download);
    desktop.relaunch_error = 13;
    EXPECT_EQ(run_update({"--foo"}), 1);
    // After an update the new launcher is tried first, rolled back, and the
    // old one fails to start as well.
    ASSERT_EQ(desktop.launches.size(), GetParam().update_fails ? 1u : 2u);
    EXPECT_EQ(read_file_bytes(current), old_launcher);
    EXPECT_EQ(desktop.download_pages, 1);
    ASSERT_EQ(desktop.messages.size(), 2u);
    EXPECT_EQ(desktop.messages.back(),
              N("The updater could not start the launcher ") + native_path(current) +
                  N("\nError code: 13\n\nPlease reinstall the launcher from: " +
                    build_info().download_page_url + "\n\nWe'll just open it for you..."));
    const auto lines = log();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().level, "Error");
    EXPECT_EQ(lines.back().text, "Could not start the launcher " + u(current) +
                                     ", error code 13. No working launcher is left.");
}

INSTANTIATE_TEST_SUITE_P(Cases, RelaunchFailure,
                         ::testing::Values(RelaunchFailureCase{"AfterASuccessfulUpdate", false},
                                           RelaunchFailureCase{"AfterARefusedDownload", true}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(RealRun, AnExceptionShowsTheUnexpectedErrorBoxAndReturnsOne) {
    // The exception comes after the update is complete, so the box is about the relaunch alone and
    // no download page is opened.
    desktop.throw_on_relaunch = true;
    EXPECT_EQ(run_update({}), 1);
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(desktop.messages[0], N("Unexpected error has occured, please restart the game."));
    EXPECT_EQ(desktop.download_pages, 0);
    // The lock can be taken again, so the exception did not leave it held.
    EXPECT_TRUE(launcher_instance_lock(options.lock_name).held());
}

TEST_F(RealRun, AnExceptionDuringTheUpdateKeepsTheLockUntilTheBoxIsDismissed) {
    // The directory makes the first back-up attempt fail, and the pause that follows throws. The
    // exception thus starts in the middle of the update, while the run holds the lock.
    put_directory_at(backup);
    pause.on_pause = [](int) { throw std::runtime_error("cut short"); };
    bool held_during_box = false;
    desktop.on_message = [&] {
        // The sense is reversed here: failing to take the lock shows that the run still has it.
        // Otherwise a launcher could start on half-changed files while the box is open.
        held_during_box = !launcher_instance_lock(options.lock_name).held();
    };
    EXPECT_EQ(run_update({}), 1);
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(desktop.messages[0], N("Unexpected error has occured, please restart the game."));
    EXPECT_TRUE(held_during_box);
    EXPECT_TRUE(launcher_instance_lock(options.lock_name).held());
    EXPECT_TRUE(desktop.launches.empty());
    EXPECT_EQ(desktop.download_pages, 0);
    EXPECT_EQ(read_file_bytes(current), old_launcher);
}

TEST_F(RealRun, AnExceptionDuringTheWaitIsCaughtToo) {
    auto launcher = hold_launcher_mark(options.lock_name);
    // The held mark makes the run wait for the launcher, so this pause is reached before any file
    // has been moved.
    options.pause = [](std::chrono::milliseconds) { throw std::runtime_error("no sleep"); };
    EXPECT_EQ(run_update({}), 1);
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(desktop.messages[0], N("Unexpected error has occured, please restart the game."));
    EXPECT_EQ(read_file_bytes(current), old_launcher);
    EXPECT_TRUE(desktop.launches.empty());
}

TEST_F(RealRun, ALogThatCannotBeSetUpDoesNotStopTheUpdate) {
    // Set up before the run to collect the log lines, since there will be no file to read them
    // from.
    LogRecorder memory;
    // The failure happens while the path is being asked for, before any file could be opened. The
    // next test covers a path that is known but cannot be used.
    options.log_file = []() -> filesystem::path {
        throw std::runtime_error("no application data");
    };
    EXPECT_EQ(run_update({"--foo"}), 0);
    EXPECT_EQ(read_file_bytes(current), new_launcher);
    ASSERT_EQ(desktop.launches.size(), 1u);
    // The lines stayed in memory.
    const auto lines = memory.entries();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().text, "Update succeeded!");
}

TEST_F(RealRun, ALogDirectoryThatCannotBeCreatedDoesNotStopTheUpdate) {
    // A regular file stands where the log needs a directory, so creating that directory fails
    // whatever the user's rights are.
    write_file_bytes(temp.path() / "not-a-dir", "file");
    const std::string blocked = (temp.path() / "not-a-dir" / "updateLog.txt").u8string();
    options.log_file = [blocked] { return filesystem::parse_native(blocked); };
    EXPECT_EQ(run_update({}), 0);
    EXPECT_EQ(read_file_bytes(current), new_launcher);
    EXPECT_EQ(desktop.launches.size(), 1u);
}

TEST_F(RealRun, TheLogFileIsEmptiedOnEveryRun) {
    fs::create_directories(log_path.parent_path());
    // The old line would still be first if the run appended to the file instead of emptying it.
    write_file_bytes(log_path, "an earlier run\n");
    EXPECT_EQ(run_update({}), 0);
    const auto lines = log();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].text, "an earlier run");
    EXPECT_EQ(lines.back().text, "Update succeeded!");
}

TEST(DefaultLogFile, IsUpdateLogInTheApplicationDataDirectory) {
    // Name and directory are checked apart, so a failure shows which half of the path is wrong.
    const auto file = default_log_file();
    EXPECT_EQ(filesystem::file_name(file), "updateLog.txt");
    EXPECT_EQ(filesystem::parent_path(file), app_data_directory());
}

} // namespace
} // namespace tarvik::updater::test
