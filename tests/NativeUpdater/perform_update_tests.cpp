// The update transaction on real files: every failure is a real OS failure
// (a directory in the way, a missing download, a held handle), and the pause
// seam replaces the one-second sleeps so that 30 or 120 attempts run at once.
#include "NativeUpdater.h"
#include "test_platform.h"
#include "test_support.h"
#include "updater_test_support.h"

#include <gtest/gtest.h>

#include <regex>

namespace tarvik::updater::test {
namespace {

namespace fs = std::filesystem;
using tarvik::test::read_file_bytes;
using tarvik::test::write_file_bytes;

const std::string old_bytes = std::string("old launcher\0\x01\x02", 15) + std::string(5000, 'o');
const std::string new_bytes = std::string("new launcher\0\x03\x04", 15) + std::string(7000, 'n');

int count_retries(const std::vector<log_entry>& entries, const std::string& level) {
    static const std::regex retry("^-?[0-9]+, going for attempt [0-9]+\\.\\.\\.$");
    int n = 0;
    for (const auto& e : entries)
        if (e.level == level && std::regex_match(e.text, retry))
            ++n;
    return n;
}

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
        write_file_bytes(current, old_bytes);
        write_file_bytes(download, new_bytes);
    }

    update_result update() {
        return perform_update(native_path(download), native_path(current), native_path(backup),
                              error_code, false, COMPLETE_SUCCESS, pause.function());
    }
    std::string u(const fs::path& p) const { return U(native_path(p)); }

    fs::path current = temp.path() / "launcher.exe";
    fs::path backup = temp.path() / "launcher.exe.backup";
    fs::path download = temp.path() / "new-launcher.exe";
    std::int32_t error_code = -7;
    PauseRecorder pause;
    LogRecorder log;
    const failure_codes codes = platform_failure_codes();
};

TEST_F(PerformUpdate, SwapsTheFilesAndRemovesTheBackup) {
    EXPECT_EQ(update(), COMPLETE_SUCCESS);
    EXPECT_EQ(read_file_bytes(current), new_bytes);
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_FALSE(fs::exists(download));
    EXPECT_TRUE(pause.pauses.empty());
    const auto entries = log.entries();
    const std::vector<std::string> expected = {
        "Backing up previous version of the launcher...",
        "Previous version has been backed up as " + u(backup) + ".",
        "Installing new version of the launcher...",
        "Moved " + u(download) + " to " + u(current) + " successfully.",
        "Removing backup file " + u(backup),
        "Removed backup " + u(backup) + " successfully.",
    };
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(entries[i].text, expected[i]);
        EXPECT_EQ(entries[i].level, "Info");
        EXPECT_EQ(entries[i].file, "NativeUpdaterWin32.cpp");
    }
}

TEST_F(PerformUpdate, ReplacesABackupLeftByAnEarlierRun) {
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
    EXPECT_EQ(pause.pauses.size(), 29u);
    for (auto d : pause.pauses)
        EXPECT_EQ(d, std::chrono::milliseconds(1000));
    const auto entries = log.entries();
    EXPECT_EQ(count_retries(entries, "Warning"), 29);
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
    blocker.reset();
    EXPECT_EQ(read_file_bytes(current), old_bytes);
    EXPECT_EQ(read_file_bytes(download), new_bytes);
}

TEST_F(PerformUpdate, AStepSucceedsOnALaterAttempt) {
    put_directory_at(backup);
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

TEST_F(PerformUpdate, InstallBlockedRollsBack) {
    fs::remove(download);
    EXPECT_EQ(update(), ROLLED_BACK);
    EXPECT_EQ(error_code, 0);
    EXPECT_EQ(read_file_bytes(current), old_bytes);
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_EQ(pause.pauses.size(), 29u);
    const auto entries = log.entries();
    EXPECT_EQ(count_retries(entries, "Error"), 29);
    EXPECT_TRUE(
        has_line(entries, "Error", std::to_string(codes.not_found) + ", going for attempt 30..."));
    EXPECT_TRUE(
        has_line(entries, "Error",
                 "Failed to install update: " + u(download) + ". Going to attempt a rollback."));
    EXPECT_TRUE(has_line(entries, "Info", "Restoring the old version of the launcher..."));
    EXPECT_EQ(entries.back().text,
              "Restored " + u(backup) + " to " + u(current) + " successfully.");
}

TEST_F(PerformUpdate, RollbackBlockedLeavesTheOldLauncherAtTheBackupPath) {
    fs::remove(download);
    // While the install is retried, something takes the launcher's name.
    pause.on_pause = [&](int n) {
        if (n == 1)
            put_directory_at(current);
    };
    EXPECT_EQ(update(), COMPLETE_FAILURE);
    EXPECT_EQ(error_code, codes.target_is_directory);
    EXPECT_EQ(read_file_bytes(backup), old_bytes);
    EXPECT_EQ(pause.pauses.size(), 29u + 119u);
    const auto entries = log.entries();
    EXPECT_EQ(count_retries(entries, "Error"), 29 + 119);
    EXPECT_TRUE(has_line(entries, "Error",
                         std::to_string(codes.target_is_directory) + ", going for attempt 120..."));
    EXPECT_EQ(entries.back().level, "Error");
    EXPECT_EQ(entries.back().text, "Could not restore file by moving: " + u(backup) + " to " +
                                       u(current) + "!!! This is a fatal error.");
}

TEST_F(PerformUpdate, BackupThatCannotBeDeletedIsLeftOver) {
    // A directory moves like a file but cannot be deleted as one.
    fs::remove(current);
    put_directory_at(current);
    EXPECT_EQ(update(), LEFTOVER_BACKUP);
    EXPECT_EQ(error_code, codes.delete_directory);
    EXPECT_EQ(read_file_bytes(current), new_bytes);
    EXPECT_TRUE(fs::is_directory(backup));
    EXPECT_EQ(pause.pauses.size(), 29u);
    const auto entries = log.entries();
    EXPECT_EQ(count_retries(entries, "Error"), 29);
    EXPECT_EQ(entries.back().level, "Warning");
    EXPECT_EQ(entries.back().text, "Couldn't remove previous version backup: " + u(backup) +
                                       " with error code " +
                                       std::to_string(codes.delete_directory) +
                                       ". This is probably OK, but we are not happy about it...");
}

TEST_F(PerformUpdate, ReadOnlyBackupIsLeftOver) {
    if (!make_read_only(current))
        GTEST_SKIP() << "a read-only mode does not stop its owner's deletes on this platform";
    EXPECT_EQ(update(), LEFTOVER_BACKUP);
    EXPECT_EQ(error_code, codes.read_only);
    EXPECT_EQ(read_file_bytes(current), new_bytes);
    EXPECT_EQ(read_file_bytes(backup), old_bytes);
    fs::permissions(backup, fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(PerformUpdate, NewFileNamingTheBackupIsRefusedBeforeAnyMove) {
    write_file_bytes(backup, new_bytes);
    const std::vector<fs::path> spellings = {backup, temp.path() / "." / "launcher.exe.backup"};
    for (const auto& spelling : spellings) {
        SCOPED_TRACE(spelling.string());
        error_code = 0;
        EXPECT_EQ(perform_update(native_path(spelling), native_path(current), native_path(backup),
                                 error_code, false, COMPLETE_SUCCESS, pause.function()),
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
    EXPECT_EQ(perform_update(native_path(current), native_path(current), native_path(backup),
                             error_code, false, COMPLETE_SUCCESS, pause.function()),
              BACKUP_FAILED);
    EXPECT_EQ(read_file_bytes(current), old_bytes);
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_TRUE(pause.pauses.empty());
    EXPECT_TRUE(has_line(log.entries(), "Error",
                         "Refusing to update: the new file " + u(current) +
                             " is the installed file itself. Nothing was changed."));
}

TEST_F(PerformUpdate, InstallAcrossFileSystemsCopiesWholeAndKeepsPermissions) {
    std::string why_not;
    const auto other = OtherVolumeDir::apart_from(temp.path(), why_not);
    if (!other)
        GTEST_SKIP() << why_not;
    fs::remove(download);
    download = other->path() / "new-launcher.exe";
    write_file_bytes(download, new_bytes);
    fs::permissions(download, fs::perms(0751), fs::perm_options::replace);
    const auto marks = file_marks(download);

    EXPECT_EQ(update(), COMPLETE_SUCCESS);
    EXPECT_EQ(read_file_bytes(current), new_bytes);
    EXPECT_EQ(file_marks(current), marks) << "the copy carries the download's mode or attributes";
    EXPECT_FALSE(fs::exists(download));
    // No temporary copy is left beside the launcher.
    EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"launcher.exe"});
}

TEST_F(PerformUpdate, FailedCopyAcrossFileSystemsLeavesNoPartialFile) {
    std::string why_not;
    const auto other = OtherVolumeDir::apart_from(temp.path(), why_not);
    if (!other)
        GTEST_SKIP() << why_not;
    fs::remove(download);
    // Only files are copied across file systems, as by MoveFileExW.
    download = other->path() / "new-launcher.exe";
    put_directory_at(download);

    EXPECT_EQ(update(), ROLLED_BACK);
    EXPECT_EQ(read_file_bytes(current), old_bytes);
    EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"launcher.exe"});
    EXPECT_TRUE(has_line(log.entries(), "Error",
                         std::to_string(codes.cross_device) + ", going for attempt 30..."));
}

} // namespace
} // namespace tarvik::updater::test
