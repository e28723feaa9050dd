// The update transaction on real files: every failure is a real OS failure
// (a directory in the way, a missing download, a held handle), and the pause
// seam replaces the one-second sleeps so that 30 or 120 attempts run at once.
#include "NativeUpdater.h"
#include "download_refusals.h"
#include "executable_header.h"
#include "executable_images.h"
#include "test_platform.h"
#include "test_support.h"
#include "updater_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

namespace tarvik::updater::test {
namespace {

namespace fs = std::filesystem;
using tarvik::test::read_file_bytes;
using tarvik::test::write_file_bytes;

// Programs of this platform, so that the download passes its check.
const std::string old_bytes = native_launcher_bytes('o', 5000);
// Differs from old_bytes in fill letter and size, so comparing a file's whole content tells which
// launcher ended up at a path.
const std::string new_bytes = native_launcher_bytes('n', 7000);

// Counts the lines at one level that announce another attempt. The line names the attempt about to
// start, so a step that uses up 30 attempts gives 29 of them, naming attempts 2 to 30. The level
// matters: the backup's retries are logged as Warning, those of the install, the rollback and the
// delete as Error.
int count_retries(const std::vector<log_entry>& entries, const std::string& level) {
    // Static, so the pattern is compiled once. The optional minus is there because error codes are
    // signed 32-bit numbers.
    static const std::regex retry("^-?[0-9]+, going for attempt [0-9]+\\.\\.\\.$");
    int n = 0;
    for (const auto& e : entries)
        if (e.level == level && std::regex_match(e.text, retry))
            ++n;
    return n;
}

// Matches level and whole text but not the position. Tests that care about order index into the
// entries instead.
bool has_line(const std::vector<log_entry>& entries, const std::string& level,
              const std::string& text) {
    for (const auto& e : entries)
        if (e.level == level && e.text == text)
            return true;
    return false;
}

class PerformUpdate : public tarvik::test::TempDirTest {
protected:
    void SetUp() override {
        write_launcher_file(current, old_bytes);
        write_launcher_file(download, new_bytes);
    }
    // A download that passes its check and is taken away before the
    // install: the backup's first attempt fails (a directory at the backup
    // path), and during its pause the directory goes and the download is
    // removed, where the OS lets anyone do that while the updater holds it
    // (`download_removed`).
    void lose_the_download_after_the_check() {
        put_directory_at(backup);
        pause.on_pause = [this](int n) {
            if (n == 1) {
                fs::remove_all(backup);
                std::error_code ec;
                download_removed = fs::remove(download, ec);
            }
        };
    }
    bool download_removed = false;

    UpdateOptions options() {
        UpdateOptions o;
        o.backup_file = native_path(backup);
        o.pause = pause.function();
        return o;
    }
    update_result update() {
        return perform_update(native_path(download), native_path(current), error_code, options());
    }
    std::string u(const fs::path& p) const { return U(native_path(p)); }

    fs::path current = temp.path() / "launcher.exe";
    fs::path backup = temp.path() / "launcher.exe.backup";
    fs::path download = temp.path() / "new-launcher.exe";
    // Starts at a value that is neither 0 nor a code the tests look for, so a test that expects 0
    // shows that the transaction wrote it.
    std::int32_t error_code = -7;
    PauseRecorder pause;
    LogRecorder log;
    // The numbers differ between platforms, so expectations name the kind of failure and take its
    // code from here.
    const failure_codes codes = platform_failure_codes();
};

TEST_F(PerformUpdate, SwapsTheFilesAndRemovesTheBackup) {
    EXPECT_EQ(update(), COMPLETE_SUCCESS);
    EXPECT_EQ(read_file_bytes(current), new_bytes);
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_FALSE(fs::exists(download));
    // No pause means that the backup, the install and the delete went through at the first
    // attempt.
    EXPECT_TRUE(pause.pauses.empty());
    const auto entries = log.entries();
    // The full log of a smooth run in order: two lines for each of the three steps, one before it
    // and one after.
    const std::vector<std::string> expected = {
        "Backing up previous version of the launcher...",
        "Previous version has been backed up as " + u(backup) + ".",
        "Installing new version of the launcher...",
        "Moved " + u(download) + " to " + u(current) + " successfully.",
        "Removing backup file " + u(backup),
        "Removed backup " + u(backup) + " successfully.",
    };
    // Fatal on a mismatch, since the loop below indexes entries by the expected count.
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(entries[i].text, expected[i]);
        EXPECT_EQ(entries[i].level, "Info");
        EXPECT_EQ(entries[i].file, "NativeUpdaterWin32.cpp");
    }
}

// What a real update would mend or move first (a launcher only at the
// backup path, a download in place) stays as it is in every simulation.
TEST_F(PerformUpdate, ASimulationTouchesNoFileWhateverItFinds) {
    fs::remove(current);
    write_launcher_file(backup, old_bytes);
    for (const update_result outcome :
         {COMPLETE_SUCCESS, LEFTOVER_BACKUP, BACKUP_FAILED, ROLLED_BACK, COMPLETE_FAILURE}) {
        SCOPED_TRACE(outcome);
        UpdateOptions o = options();
        o.simulated_result = outcome;
        EXPECT_EQ(perform_update(native_path(download), native_path(current), error_code, o),
                  outcome);
        EXPECT_FALSE(fs::exists(current));
        EXPECT_EQ(read_file_bytes(backup), old_bytes);
        EXPECT_EQ(read_file_bytes(download), new_bytes);
    }
    EXPECT_TRUE(pause.pauses.empty());
    for (const auto& e : log.entries())
        EXPECT_EQ(e.text.find("moving the backup back"), std::string::npos) << e.text;
}

TEST_F(PerformUpdate, ReplacesABackupLeftByAnEarlierRun) {
    // The move to the backup path must replace this file; a move that kept an existing destination
    // would fail the update here.
    write_file_bytes(backup, "stale backup");
    EXPECT_EQ(update(), COMPLETE_SUCCESS);
    EXPECT_EQ(read_file_bytes(current), new_bytes);
    EXPECT_FALSE(fs::exists(backup));
}

TEST_F(PerformUpdate, BackupBlockedChangesNothing) {
    put_directory_at(backup);
    EXPECT_EQ(update(), BACKUP_FAILED);
    EXPECT_EQ(error_code, codes.target_is_directory);
    EXPECT_EQ(read_file_bytes(current), old_bytes);
    EXPECT_EQ(read_file_bytes(download), new_bytes);
    // There is no pause after the last attempt: 30 attempts have 29 gaps between them.
    EXPECT_EQ(pause.pauses.size(), 29u);
    for (auto d : pause.pauses)
        EXPECT_EQ(d, std::chrono::milliseconds(1000));
    const auto entries = log.entries();
    EXPECT_EQ(count_retries(entries, "Warning"), 29);
    // Entry 0 is the line that opens the backup, so entry k announces attempt k + 1: entry 1 names
    // attempt 2 and entry 29 names attempt 30.
    EXPECT_EQ(entries[1].text,
              std::to_string(codes.target_is_directory) + ", going for attempt 2...");
    EXPECT_EQ(entries[29].text,
              std::to_string(codes.target_is_directory) + ", going for attempt 30...");
    EXPECT_EQ(entries.back().level, "Error");
    EXPECT_EQ(entries.back().text,
              "Could not back up file: " + u(current) + " by moving to " + u(backup) + ".");
}

TEST_F(PerformUpdate, BackupHeldOpenWithoutDeleteSharingIsRetriedThenFails) {
    auto blocker = open_without_delete_sharing(current);
    if (!blocker)
        GTEST_SKIP() << "an open file never stops a rename on this platform";
    EXPECT_EQ(update(), BACKUP_FAILED);
    EXPECT_EQ(error_code, codes.sharing_violation);
    // The handle is let go before the launcher is read back, so the check does not depend on what
    // sharing the handle allows.
    blocker.reset();
    EXPECT_EQ(read_file_bytes(current), old_bytes);
    EXPECT_EQ(read_file_bytes(download), new_bytes);
}

TEST_F(PerformUpdate, AStepSucceedsOnALaterAttempt) {
    put_directory_at(backup);
    // Attempts 1 to 3 fail, the pause after the third clears the way and attempt 4 succeeds. That
    // makes 3 pauses and 3 retry lines.
    pause.on_pause = [&](int n) {
        if (n == 3)
            fs::remove_all(backup);
    };
    EXPECT_EQ(update(), COMPLETE_SUCCESS);
    EXPECT_EQ(pause.pauses.size(), 3u);
    const auto entries = log.entries();
    EXPECT_EQ(count_retries(entries, "Warning"), 3);
    EXPECT_TRUE(
        has_line(entries, "Info", "Previous version has been backed up as " + u(backup) + "."));
    EXPECT_EQ(read_file_bytes(current), new_bytes);
}

// The download is held from its check to its install: taken away while the
// back-up waits, it is either kept where it is by the updater's handle
// (Windows), and installed, or found gone (POSIX), and nothing is
// installed: the old launcher goes back at once, since no later attempt
// could bring the checked file back.
TEST_F(PerformUpdate, ADownloadTakenAwayAfterItsCheckIsNeverReplaced) {
    lose_the_download_after_the_check();
    const update_result result = update();
    const auto entries = log.entries();
    if (!download_removed) {
        EXPECT_EQ(result, COMPLETE_SUCCESS);
        EXPECT_EQ(read_file_bytes(current), new_bytes);
        return;
    }
    EXPECT_EQ(result, ROLLED_BACK);
    EXPECT_EQ(error_code, 0);
    EXPECT_EQ(read_file_bytes(current), old_bytes);
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_EQ(pause.pauses.size(), 1u) << "the install was retried";
    EXPECT_EQ(count_retries(entries, "Error"), 0);
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const log_entry& e) {
        return e.level == "Error" &&
               e.text.rfind("The new file " + u(download) +
                                " is no longer the file that was checked, error code ",
                            0) == 0;
    }));
    EXPECT_TRUE(
        has_line(entries, "Error",
                 "Failed to install update: " + u(download) + ". Going to attempt a rollback."));
    EXPECT_TRUE(has_line(entries, "Info", "Restoring the old version of the launcher..."));
    EXPECT_EQ(entries.back().text,
              "Restored " + u(backup) + " to " + u(current) + " successfully.");
}

// Another process that holds the download for a moment in a way that keeps
// the updater from holding it (Windows: open without delete sharing, as a
// scanner may) only delays the update.
TEST_F(PerformUpdate, ADownloadHeldByAnotherProcessIsWaitedFor) {
    auto holder = open_without_delete_sharing(download);
    if (!holder)
        GTEST_SKIP() << "an open file never keeps another open out on this platform";
    pause.on_pause = [&](int n) {
        if (n == 2)
            holder.reset();
    };
    EXPECT_EQ(update(), COMPLETE_SUCCESS);
    EXPECT_EQ(read_file_bytes(current), new_bytes);
    EXPECT_EQ(pause.pauses.size(), 2u);
    const auto entries = log.entries();
    EXPECT_EQ(count_retries(entries, "Warning"), 2);
    EXPECT_TRUE(has_line(entries, "Warning",
                         std::to_string(codes.sharing_violation) + ", going for attempt 3..."));
}

TEST_F(PerformUpdate, RollbackBlockedLeavesTheOldLauncherAtTheBackupPath) {
    // The new launcher does not start, and by then something has taken the
    // launcher's name.
    UpdateOptions o = options();
    o.start_new_launcher = [&] {
        fs::remove(current);
        put_directory_at(current);
        return LaunchResult{false, 8};
    };
    EXPECT_EQ(perform_update(native_path(download), native_path(current), error_code, o),
              COMPLETE_FAILURE);
    EXPECT_EQ(error_code, codes.target_is_directory);
    EXPECT_EQ(read_file_bytes(backup), old_bytes);
    EXPECT_EQ(pause.pauses.size(), 119u);
    const auto entries = log.entries();
    EXPECT_EQ(count_retries(entries, "Error"), 119);
    EXPECT_TRUE(has_line(entries, "Error",
                         "Could not start the new launcher " + u(current) +
                             ", error code 8. Going to attempt a rollback."));
    EXPECT_TRUE(has_line(entries, "Error",
                         std::to_string(codes.target_is_directory) + ", going for attempt 120..."));
    EXPECT_EQ(entries.back().level, "Error");
    EXPECT_EQ(entries.back().text, "Could not restore file by moving: " + u(backup) + " to " +
                                       u(current) + "!!! This is a fatal error.");
}

TEST_F(PerformUpdate, BackupThatCannotBeDeletedIsLeftOver) {
    // A directory moves like a file but cannot be deleted as one.
    fs::remove(current);
    // The directory stands in for the installed launcher: the backup and the install work on it as
    // usual and the delete at the end is the first step to fail.
    put_directory_at(current);
    EXPECT_EQ(update(), LEFTOVER_BACKUP);
    EXPECT_EQ(error_code, codes.delete_directory);
    EXPECT_EQ(read_file_bytes(current), new_bytes);
    EXPECT_TRUE(fs::is_directory(backup));
    // These pauses belong to the delete alone, which also gets 30 attempts.
    EXPECT_EQ(pause.pauses.size(), 29u);
    const auto entries = log.entries();
    EXPECT_EQ(count_retries(entries, "Error"), 29);
    // The retries are logged as Error but the closing line as Warning, because the new launcher is
    // already installed and just a spare file remains.
    EXPECT_EQ(entries.back().level, "Warning");
    EXPECT_EQ(entries.back().text, "Couldn't remove previous version backup: " + u(backup) +
                                       " with error code " +
                                       std::to_string(codes.delete_directory) +
                                       ". This is probably OK, but we are not happy about it...");
}

TEST_F(PerformUpdate, ReadOnlyBackupIsLeftOver) {
    if (!make_read_only(current))
        GTEST_SKIP() << "a read-only mode does not stop its owner's deletes on this platform";
    // The read-only mark travels with the file when it is renamed to the backup path, so it stops
    // the delete and not the moves.
    EXPECT_EQ(update(), LEFTOVER_BACKUP);
    EXPECT_EQ(error_code, codes.read_only);
    EXPECT_EQ(read_file_bytes(current), new_bytes);
    EXPECT_EQ(read_file_bytes(backup), old_bytes);
    // Makes the file writable again, so that the mark does not stop the temporary directory from
    // being cleared away.
    fs::permissions(backup, fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(PerformUpdate, NewFileNamingTheBackupIsRefusedBeforeAnyMove) {
    write_file_bytes(backup, new_bytes);
    const std::vector<fs::path> spellings = {backup, temp.path() / "." / "launcher.exe.backup"};
    for (const auto& spelling : spellings) {
        SCOPED_TRACE(spelling.string());
        error_code = 0;
        EXPECT_EQ(
            perform_update(native_path(spelling), native_path(current), error_code, options()),
            BACKUP_FAILED);
        EXPECT_NE(error_code, 0);
        EXPECT_EQ(read_file_bytes(current), old_bytes);
        EXPECT_EQ(read_file_bytes(backup), new_bytes);
    }
    EXPECT_TRUE(pause.pauses.empty());
    const auto entries = log.entries();
    EXPECT_TRUE(has_line(entries, "Error",
                         "Refusing to update: the new file " + u(backup) + " is the backup file " +
                             u(backup) +
                             ", which the backup would overwrite. Nothing was changed."));
    EXPECT_TRUE(
        has_line(entries, "Error",
                 "Could not back up file: " + u(current) + " by moving to " + u(backup) + "."));
}

TEST_F(PerformUpdate, NewFileThatIsTheInstalledFileIsRefused) {
    EXPECT_EQ(perform_update(native_path(current), native_path(current), error_code, options()),
              BACKUP_FAILED);
    EXPECT_EQ(read_file_bytes(current), old_bytes);
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_TRUE(pause.pauses.empty());
    EXPECT_TRUE(has_line(log.entries(), "Error",
                         "Refusing to update: the new file " + u(current) +
                             " is the installed file itself. Nothing was changed."));
}

TEST_F(PerformUpdate, ADownloadThatIsNoProgramIsRefusedBeforeAnyMove) {
    write_file_bytes(download, "<html>404 Not Found</html>");
    // Grants the owner execute permission, so the refusal has to come from the content and not
    // from a missing mode bit.
    fs::permissions(download, fs::perms::owner_all, fs::perm_options::add);
    EXPECT_EQ(update(), BACKUP_FAILED);
    EXPECT_NE(error_code, 0);
    EXPECT_EQ(read_file_bytes(current), old_bytes);
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_TRUE(pause.pauses.empty());
    const auto entries = log.entries();
    // The opening line, the refusal and the backup failure that a refusal is reported as. Fatal,
    // since the lines below index up to entry 2.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].level, "Error");
    // rfind with position 0 is a starts-with test. The reason after "is" is left open, and the
    // ending is checked separately.
    EXPECT_EQ(entries[1].text.rfind("Refusing to update: the new file " + u(download) + " is ", 0),
              0u)
        << entries[1].text;
    // 22 is the length of ". Nothing was changed.".
    EXPECT_EQ(entries[1].text.substr(entries[1].text.size() - 22), ". Nothing was changed.");
    EXPECT_EQ(entries[2].text,
              "Could not back up file: " + u(current) + " by moving to " + u(backup) + ".");
}

// Without its key the updater cannot tell a signed download from another.
TEST_F(PerformUpdate, AnUpdateKeyThatCannotBeReadRefusesEveryDownload) {
    UpdateOptions o = options();
    o.update_public_key = "RWSnotakey";
    EXPECT_EQ(perform_update(native_path(download), native_path(current), error_code, o),
              BACKUP_FAILED);
    EXPECT_EQ(read_file_bytes(current), old_bytes);
    EXPECT_EQ(read_file_bytes(download), new_bytes);
    const auto entries = log.entries();
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[1].text.rfind("Refusing to update: the new file " + u(download) +
                                        " cannot be verified: the update signing key of this "
                                        "updater cannot be read (",
                                    0),
              0u)
        << entries[1].text;
}

TEST_F(PerformUpdate, InstallAcrossFileSystemsCopiesWholeAndKeepsPermissions) {
    std::string why_not;
    const auto other = OtherVolumeDir::apart_from(temp.path(), why_not);
    if (!other)
        GTEST_SKIP() << why_not;
    fs::remove(download);
    // Moves the download to the other volume, so the install has to copy it while the backup
    // remains a rename within one directory.
    download = other->path() / "new-launcher.exe";
    write_launcher_file(download, new_bytes);
    // 0751 is an unlikely default, so a copy that got ordinary permissions instead of the
    // download's would show.
    fs::permissions(download, fs::perms(0751), fs::perm_options::replace);
    // Taken before the update, because the download is gone afterwards.
    const auto marks = file_marks(download);

    EXPECT_EQ(update(), COMPLETE_SUCCESS);
    EXPECT_EQ(read_file_bytes(current), new_bytes);
    EXPECT_EQ(file_marks(current), marks) << "the copy carries the download's mode or attributes";
    EXPECT_FALSE(fs::exists(download));
    // No temporary copy is left beside the launcher.
    EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"launcher.exe"});
}

TEST_F(PerformUpdate, ADownloadReplacedAfterItsCheckIsNeverCopiedAcrossFileSystems) {
    std::string why_not;
    const auto other = OtherVolumeDir::apart_from(temp.path(), why_not);
    if (!other)
        GTEST_SKIP() << why_not;
    fs::remove(download);
    // A directory that takes the download's place after its check: found
    // (POSIX), or kept out by the updater's handle (Windows).
    download = other->path() / "new-launcher.exe";
    write_launcher_file(download, new_bytes);
    put_directory_at(backup);
    bool replaced = false;
    pause.on_pause = [&](int n) {
        if (n == 1) {
            fs::remove_all(backup);
            std::error_code ec;
            if (fs::remove(download, ec)) {
                put_directory_at(download);
                replaced = true;
            }
        }
    };

    const update_result result = update();
    EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"launcher.exe"});
    if (replaced) {
        EXPECT_EQ(result, ROLLED_BACK);
        EXPECT_EQ(read_file_bytes(current), old_bytes);
        EXPECT_EQ(count_retries(log.entries(), "Error"), 0);
    } else {
        EXPECT_EQ(result, COMPLETE_SUCCESS);
        EXPECT_EQ(read_file_bytes(current), new_bytes);
        EXPECT_FALSE(fs::exists(download));
    }
}

// ---- what an interrupted earlier run left -------------------------------------

// A run cut off between the back-up and the install left the old launcher
// at the backup path only. The next run moves it back first and then
// updates as usual; a download it refuses then leaves the restored launcher
// in place.
struct RecoveryCase {
    const char* name;
    bool download_there;
    update_result expected;
    // Points at old_bytes or new_bytes, which live as long as the program; it is the content
    // expected at the launcher's path afterwards.
    const std::string* at_current;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RecoveryCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const RecoveryCase& c, std::ostream* os) {
    *os << c.name;
}

class Recovery : public PerformUpdate, public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(Recovery, ALoneBackupIsMovedBackBeforeTheUpdate) {
    const RecoveryCase c = GetParam();
    // Recreates the state of a run cut off after its backup: no launcher, with the old one at the
    // backup path.
    fs::rename(current, backup);
    if (!c.download_there)
        fs::remove(download);

    EXPECT_EQ(update(), c.expected);
    EXPECT_EQ(read_file_bytes(current), *c.at_current);
    // Holds for both cases by different routes: a completed update deletes the backup it made,
    // while a refused one has already moved the old backup back.
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_EQ(error_code, c.download_there ? 0 : codes.not_found);
    const auto entries = log.entries();
    ASSERT_GE(entries.size(), 4u);
    EXPECT_EQ(entries[0].text, "Backing up previous version of the launcher...");
    EXPECT_EQ(entries[1].level, "Warning");
    EXPECT_EQ(entries[1].text, "The launcher " + u(current) + " is missing and its backup " +
                                   u(backup) +
                                   " is left from an interrupted update; moving the backup back.");
    // The restore is logged ahead of the verdict on the download, so even a refused update ends
    // with a launcher in place.
    EXPECT_EQ(entries[2].text, "Restored " + u(backup) + " to " + u(current) + " successfully.");
    if (c.download_there)
        EXPECT_EQ(entries[3].text, "Previous version has been backed up as " + u(backup) + ".");
    else
        EXPECT_EQ(entries[3].text.rfind("Refusing to update: the new file " + u(download), 0), 0u)
            << entries[3].text;
    EXPECT_EQ(count_retries(entries, "Warning"), 0) << "the back-up went through at once";
}

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Recovery,
                         ::testing::Values(RecoveryCase{"ThenUpdates", true, COMPLETE_SUCCESS,
                                                        &new_bytes},
                                           RecoveryCase{"ThenRefusesAMissingDownload", false,
                                                        BACKUP_FAILED, &old_bytes}),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

// Whatever lies at the backup name is started once it is moved back, so
// only what an installed launcher is goes back: a regular file of this user
// that is a program of this system. Anything else stays where it is, and
// with no launcher in place the result is the unrecoverable one.
struct LoneBackupCase {
    const char* name;
    // Puts the case at the backup path; a reason to skip, or "".
    std::function<std::string(const fs::path& backup)> prepare;
    // What the log line says of the file, per platform.
    const char* posix_reason;
    const char* windows_reason;
};

void PrintTo(const LoneBackupCase& c, std::ostream* os) {
    *os << c.name;
}

class LoneBackupThatIsNoLauncher : public PerformUpdate,
                                   public ::testing::WithParamInterface<LoneBackupCase> {};

TEST_P(LoneBackupThatIsNoLauncher, IsLeftWhereItIs) {
    const LoneBackupCase& c = GetParam();
    const bool windows = native_executable_format().format == executable_format::kind::PE;
    fs::remove(current);
    const std::string why_not = c.prepare(backup);
    if (!why_not.empty())
        GTEST_SKIP() << why_not;
    const std::string at_backup = read_file_bytes(backup);

    EXPECT_EQ(update(), COMPLETE_FAILURE);
    EXPECT_FALSE(fs::exists(current));
    EXPECT_EQ(read_file_bytes(backup), at_backup);
    EXPECT_EQ(read_file_bytes(download), new_bytes) << "the download is kept";
    EXPECT_TRUE(pause.pauses.empty());
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].level, "Error");
    EXPECT_EQ(entries[1].text, "The launcher " + u(current) + " is missing and " + u(backup) + " " +
                                   (windows ? c.windows_reason : c.posix_reason) +
                                   ", so it is not moved back; it is left where it is.");
    EXPECT_EQ(entries[2].text, "Could not restore file by moving: " + u(backup) + " to " +
                                   u(current) + "!!! This is a fatal error.");
}

const LoneBackupCase lone_backup_cases[] = {
    {"TextWithTheExecuteBit",
     [](const fs::path& backup) {
         write_file_bytes(backup, "<html>404 Not Found</html>");
         fs::permissions(backup, fs::perms::owner_all, fs::perm_options::add);
         return std::string();
     },
     refusal::NOT_ELF_OR_SCRIPT.data(), refusal::NOT_A_WINDOWS_EXECUTABLE.data()},
    {"Empty",
     [](const fs::path& backup) {
         write_file_bytes(backup, "");
         return std::string();
     },
     refusal::EMPTY.data(), refusal::EMPTY.data()},
    {"AnotherUsersLauncher",
     [](const fs::path& backup) {
         write_launcher_file(backup, native_launcher_bytes('x', 500));
         return give_to_another_user(backup) ? std::string()
                                             : std::string("cannot give a file to another user "
                                                           "here (not root, or Windows)");
     },
     "does not belong to this user", "does not belong to this user"},
};

INSTANTIATE_TEST_SUITE_P(Cases, LoneBackupThatIsNoLauncher, ::testing::ValuesIn(lone_backup_cases),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

// Temporaries of an interrupted copy across file systems lie beside the
// launcher under its own dotted name. Only those, and only regular files of
// this user, are removed when the install starts.
TEST_F(PerformUpdate, LeftoverTemporariesOfAnInterruptedCopyAreRemovedAndNothingElse) {
    const fs::path dir = temp.path();
    // Lower case: the temporaries' names on Windows, where case does not
    // tell names apart.
    const std::vector<std::string> removed = {".launcher.exe.partial-ab12z9",
                                              ".launcher.exe.partial-000000"};
    // These names or files each miss the pattern or the conditions in one respect, so a looser
    // match would delete one of them and fail the test.
    std::vector<std::string> kept = {
        ".launcher.exe.partial-12345",   // not six characters
        ".launcher.exe.partial-1234567", // nor seven
        ".launcher.exe.partial-12 456",  // not a template character
        ".other.exe.partial-ABCDEF",     // another file's
        "launcher.exe.partial-ABCDEF",   // not dotted
        ".launcher.exe.partial-DIR000",  // a directory
        ".launcher.exe.partial-LNK000",  // a link (its target stays too)
        "victim",
    };
    for (const auto& name : removed)
        write_file_bytes(dir / name, "part");
    // The directory and the link are made separately below, since writing plain files under their
    // names would defeat their purpose.
    for (const auto& name : kept)
        if (name.find("DIR") == std::string::npos && name.find("LNK") == std::string::npos)
            write_file_bytes(dir / name, "keep");
    put_directory_at(dir / ".launcher.exe.partial-DIR000");
    std::error_code no_link;
    fs::create_symlink(dir / "victim", dir / ".launcher.exe.partial-LNK000", no_link);
    if (no_link) // Wine makes no links
        kept.erase(std::find(kept.begin(), kept.end(), ".launcher.exe.partial-LNK000"));
    // The six characters after the dash fit the pattern, so the owner is the one thing that
    // protects this file.
    const fs::path foreign = dir / ".launcher.exe.partial-OTHER1";
    write_file_bytes(foreign, "someone else's");
    // If ownership cannot be changed, the file still belongs to this user and would rightly be
    // removed, so it is taken out of the test.
    if (give_to_another_user(foreign))
        kept.push_back(foreign.filename().string());
    else
        fs::remove(foreign);

    EXPECT_EQ(update(), COMPLETE_SUCCESS);
    EXPECT_EQ(read_file_bytes(current), new_bytes);
    // symlink_status looks at the name itself and does not follow a link, so a link counts as
    // present whatever became of its target.
    for (const auto& name : removed)
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name))) << name;
    for (const auto& name : kept)
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir / name))) << name;
    // Shows that the cleanup did not reach through the link and alter its target.
    EXPECT_EQ(read_file_bytes(dir / "victim"), "keep");
    const auto entries = log.entries();
    for (const auto& name : removed)
        EXPECT_TRUE(has_line(entries, "Info",
                             "Removed " + u(dir / name) +
                                 ", a temporary file left by an interrupted update."))
            << name;
}

} // namespace
} // namespace tarvik::updater::test
