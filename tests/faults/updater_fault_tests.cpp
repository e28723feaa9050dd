// The update transaction and the run under faults of the machine around
// them: a second real file system (the copy path, a volume that fills up),
// a read-only install folder, directories where files should be, and a
// launcher that never exits. Everything runs on real files; the pause seam
// replaces the one-second sleeps, so hundreds of attempts take no time.
#include "NativeUpdater.h"
#include "executable_images.h"
#include "fault_platform.h"
#include "scoped_env.h"
#include "test_platform.h"
#include "test_support.h"
#include "updater_process_support.h"
#include "updater_test_support.h"

#include "logging/LogSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <set>
#include <thread>

namespace tarvik::updater::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarvik::test::read_file_bytes;
using tarvik::test::write_file_bytes;

bool has_line(const std::vector<log_entry>& entries, const std::string& text) {
    for (const auto& e : entries)
        if (e.text == text)
            return true;
    return false;
}

// Compares file contents without printing megabytes on a mismatch.
::testing::AssertionResult holds(const fs::path& file, const std::string& expected) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return ::testing::AssertionFailure() << file << " is not a file";
    const std::string actual = read_file_bytes(file);
    if (actual == expected)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << file << " holds " << actual.size() << " other bytes instead of the expected "
           << expected.size();
}

class UpdaterFaults : public tarvik::test::TempDirTest {
protected:
    void SetUp() override {
        fs::create_directories(install_dir);
        fs::create_directories(download_dir);
        isolate_run(options, pause, log_path, temp.path());
    }
    void TearDown() override { logging::close_file_log(); }

    // Puts the launcher into `dir` and the download into `download_in`.
    void place(const fs::path& dir, const fs::path& download_in, const std::string& old_content,
               const std::string& new_content) {
        install_dir = dir;
        current = dir / "launcher.exe";
        backup = dir / "launcher.exe.backup";
        download = download_in / "launcher-new.exe";
        write_launcher_file(current, old_content);
        write_launcher_file(download, new_content);
    }

    update_result update() {
        UpdateOptions o;
        o.backup_file = native_path(backup);
        o.pause = pause.function();
        return perform_update(native_path(download), native_path(current), error_code, o);
    }
    int run_update(const std::vector<std::string>& launcher_args) {
        return run(update_args(current, download, launcher_args), desktop, options);
    }
    std::string u(const fs::path& p) const { return U(native_path(p)); }

    fs::path log_path = temp.path() / "appdata" / "updateLog.txt";
    fs::path install_dir = temp.path() / "install";
    fs::path download_dir = temp.path() / "download";
    fs::path current = install_dir / "launcher.exe";
    fs::path backup = install_dir / "launcher.exe.backup";
    fs::path download = download_dir / "launcher-new.exe";
    std::int32_t error_code = -7;
    PauseRecorder pause;
    LogRecorder log;
    RecordingDesktop desktop;
    RunOptions options;
    const failure_codes codes = platform_failure_codes();
    // Programs of this platform, so that the download passes its check.
    const std::string old_bytes = native_launcher_bytes('o', 300 * 1024);
    const std::string new_bytes = native_launcher_bytes('n', 400 * 1024);
};

// ---- two real file systems ---------------------------------------------------

enum class side { DOWNLOAD_ELSEWHERE, LAUNCHER_ELSEWHERE };

void PrintTo(side s, std::ostream* os) {
    *os << (s == side::DOWNLOAD_ELSEWHERE ? "download elsewhere" : "launcher elsewhere");
}

class AcrossFileSystems : public UpdaterFaults, public ::testing::WithParamInterface<side> {};

// Reads the launcher's path over and over while the copy runs: whatever it
// shows must be a whole launcher, old or new.
class path_watcher {
public:
    path_watcher(fs::path p, const std::string& a, const std::string& b)
        : path_(std::move(p)), a_(a), b_(b), thread_([this] { watch(); }) {}
    ~path_watcher() { stop(); }
    void stop() {
        done_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    int partial_sightings() const { return partial_; }
    int whole_sightings() const { return whole_; }

private:
    void watch() {
        while (!done_) {
            std::error_code ec;
            if (!fs::exists(path_, ec)) {
                std::this_thread::yield();
                continue;
            }
            // Read so that the updater's renames never wait for the watcher.
            const std::string seen = read_file_sharing_all(path_);
            if (seen == a_ || seen == b_)
                ++whole_;
            else if (fs::exists(path_, ec)) // not just gone between the two calls
                ++partial_;
        }
    }
    fs::path path_;
    const std::string& a_;
    const std::string& b_;
    std::atomic<bool> done_{false};
    std::atomic<int> partial_{0};
    std::atomic<int> whole_{0};
    std::thread thread_;
};

TEST_P(AcrossFileSystems, InstallCopiesWholeKeepsTheModeAndLeavesNoTemporaryFile) {
    std::string why_not;
    auto other = faults::make_other_volume(temp.path(), 0, why_not);
    if (!other)
        GTEST_SKIP() << why_not;
    const bool download_elsewhere = GetParam() == side::DOWNLOAD_ELSEWHERE;
    // Large enough that the copy takes many reads of the watcher.
    const std::string big_new = native_launcher_bytes('N', 24 << 20);
    place(download_elsewhere ? install_dir : other->path(),
          download_elsewhere ? other->path() : download_dir, old_bytes, big_new);
    fs::permissions(download, fs::perms(0750), fs::perm_options::replace);
    const auto marks = file_marks(download);

    path_watcher watcher(current, old_bytes, big_new);
    EXPECT_EQ(update(), COMPLETE_SUCCESS);
    watcher.stop();
    EXPECT_EQ(watcher.partial_sightings(), 0) << "the launcher's path showed part of a file";

    EXPECT_TRUE(holds(current, big_new));
    EXPECT_EQ(file_marks(current), marks) << "the copy carries the download's mode or attributes";
    EXPECT_FALSE(fs::exists(download));
    EXPECT_EQ(names_in(install_dir), std::vector<std::string>{"launcher.exe"});
    EXPECT_TRUE(names_in(download.parent_path()).empty());
    EXPECT_TRUE(pause.pauses.empty());
}

INSTANTIATE_TEST_SUITE_P(BothWays, AcrossFileSystems,
                         ::testing::Values(side::DOWNLOAD_ELSEWHERE, side::LAUNCHER_ELSEWHERE),
                         [](const auto& test_info) {
                             return test_info.param == side::DOWNLOAD_ELSEWHERE
                                        ? std::string("DownloadOnTheOtherVolume")
                                        : std::string("LauncherOnTheOtherVolume");
                         });

struct FullVolumeCase {
    const char* name;
    int room_made_at_pause; // 0: the download never fits
    update_result expected;
};

void PrintTo(const FullVolumeCase& c, std::ostream* os) {
    *os << c.name;
}

class FullVolume : public UpdaterFaults, public ::testing::WithParamInterface<FullVolumeCase> {};

// The launcher's volume has no room for the copy: every attempt must clean
// up its temporary file, or the space would never come back. The checked
// download stays as it is; room is made on the volume (a file of its own
// removed) for the copy that fits on a later attempt.
TEST_P(FullVolume, CopyThatDoesNotFitLeavesTheOldLauncherAndNoPartialFile) {
    const auto param = GetParam();
    std::string why_not;
    auto small = faults::make_other_volume(temp.path(), 1 << 20, why_not);
    if (!small)
        GTEST_SKIP() << why_not;
    const std::string too_big = native_launcher_bytes('T', 3 << 20);
    const bool fits_later = param.room_made_at_pause != 0;
    place(small->path(), download_dir, old_bytes, fits_later ? new_bytes : too_big);
    const fs::path filler = small->path() / "filler";
    if (fits_later)
        write_file_bytes(filler, std::string(600 * 1024, 'f'));
    pause.on_pause = [&](int n) {
        if (n == param.room_made_at_pause)
            fs::remove(filler);
    };

    EXPECT_EQ(update(), param.expected);
    const auto entries = log.entries();
    EXPECT_TRUE(
        has_line(entries, std::to_string(faults::no_space_error()) + ", going for attempt 2..."));
    EXPECT_EQ(names_in(install_dir), std::vector<std::string>{"launcher.exe"});
    if (param.expected == ROLLED_BACK) {
        EXPECT_TRUE(holds(current, old_bytes));
        EXPECT_TRUE(holds(download, too_big)) << "the download is kept for another try";
        EXPECT_EQ(error_code, 0);
        EXPECT_EQ(pause.pauses.size(), 29u);
    } else {
        EXPECT_TRUE(holds(current, new_bytes));
        EXPECT_FALSE(fs::exists(download));
        EXPECT_EQ(pause.pauses.size(), static_cast<std::size_t>(param.room_made_at_pause));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FullVolume,
                         ::testing::Values(FullVolumeCase{"NeverFitsAndRollsBack", 0, ROLLED_BACK},
                                           FullVolumeCase{"FitsOnALaterAttempt", 20,
                                                          COMPLETE_SUCCESS}),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

// ---- a read-only install folder ------------------------------------------------

TEST_F(UpdaterFaults, ReadOnlyInstallFolderFailsTheBackupAndStartsTheOldLauncher) {
    std::string why_not_mode;
    std::string why_not_volume;
    std::unique_ptr<faults::other_volume> volume;
    place(install_dir, download_dir, old_bytes, new_bytes);
    if (!faults::make_directory_read_only(install_dir, why_not_mode)) {
        // As root, modes do not stop anything: a read-only file system does.
        volume = faults::make_other_volume(temp.path(), 0, why_not_volume);
        if (volume) {
            place(volume->path(), download_dir, old_bytes, new_bytes);
            if (!volume->make_read_only())
                volume.reset();
        }
        if (!volume)
            GTEST_SKIP() << why_not_mode << "; " << why_not_volume
                         << (why_not_volume.empty() ? "the volume cannot be made read-only" : "");
    }
    // The refusal the OS gives for this folder, found without the updater.
    std::error_code refused;
    fs::rename(current, backup, refused);
    ASSERT_TRUE(refused) << "the folder still accepts renames";

    EXPECT_EQ(run_update({"--foo"}), 0);
    faults::make_directory_writable(install_dir);

    EXPECT_TRUE(holds(current, old_bytes));
    EXPECT_TRUE(holds(download, new_bytes));
    EXPECT_EQ(names_in(install_dir), std::vector<std::string>{"launcher.exe"});
    EXPECT_EQ(pause.pauses.size(), 29u);
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(desktop.messages[0],
              N("The updater encountered a problem while backing up the original file ") +
                  native_path(current) + N(" as ") + native_path(backup) +
                  N("\nError code: " + std::to_string(refused.value()) +
                    "\nThe old version will start again."));
    ASSERT_EQ(desktop.launches.size(), 1u);
    EXPECT_EQ(desktop.launches[0].current_file, native_path(current));
    EXPECT_EQ(desktop.launches[0].args,
              (std::vector<native_string_t>{N("--foo"), N("--skipUpdate")}));
    EXPECT_EQ(desktop.download_pages, 0);
}

// ---- directories where files should be ---------------------------------------

struct DirectoryCase {
    const char* name;
    bool download_elsewhere;
    int directory_gone_at_pause; // 0: it stays
    update_result expected;
};

void PrintTo(const DirectoryCase& c, std::ostream* os) {
    *os << c.name;
}

class DirectoryInTheWay : public UpdaterFaults,
                          public ::testing::WithParamInterface<DirectoryCase> {};

// Something puts a directory at the launcher's path while the install is
// being retried. Each failed attempt (a rename, or a copy across file
// systems) must leave nothing behind; the rollback cannot replace the
// directory either, so the old launcher stays at the backup path.
TEST_P(DirectoryInTheWay, InstallIsRetriedAndLeavesNoTemporaryFile) {
    const auto param = GetParam();
    std::unique_ptr<faults::other_volume> other;
    if (param.download_elsewhere) {
        std::string why_not;
        other = faults::make_other_volume(temp.path(), 0, why_not);
        if (!other)
            GTEST_SKIP() << why_not;
    }
    place(install_dir, other ? other->path() : download_dir, old_bytes, new_bytes);
    // The directory comes once the backup has moved the launcher away, as
    // the install begins (the log line marks the moment: logging is
    // synchronous), so that every install attempt meets it until it goes.
    const auto lines = std::make_shared<std::vector<std::string>>();
    logging::log_system()->set_handler([lines, at = current](std::string_view line) {
        lines->emplace_back(line);
        if (line.find("Installing new version of the launcher...") != std::string_view::npos)
            put_directory_at(at);
    });
    pause.on_pause = [&](int n) {
        if (param.directory_gone_at_pause != 0 && n == param.directory_gone_at_pause)
            fs::remove_all(current);
    };

    EXPECT_EQ(update(), param.expected);
    std::vector<log_entry> entries;
    for (const std::string& line : *lines)
        if (auto e = parse_log_line(line))
            entries.push_back(*e);
    EXPECT_TRUE(
        has_line(entries, std::to_string(codes.target_is_directory) + ", going for attempt 3..."));
    if (param.expected == COMPLETE_SUCCESS) {
        EXPECT_TRUE(holds(current, new_bytes));
        EXPECT_EQ(names_in(install_dir), std::vector<std::string>{"launcher.exe"});
    } else {
        EXPECT_EQ(param.expected, COMPLETE_FAILURE);
        EXPECT_EQ(error_code, codes.target_is_directory);
        EXPECT_TRUE(holds(backup, old_bytes));
        EXPECT_TRUE(fs::is_directory(current));
        EXPECT_EQ(names_in(install_dir),
                  (std::vector<std::string>{"launcher.exe", "launcher.exe.backup"}));
        EXPECT_TRUE(holds(download, new_bytes));
        EXPECT_EQ(pause.pauses.size(), 29u + 119u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DirectoryInTheWay,
    ::testing::Values(DirectoryCase{"SameVolumeGoneLater", false, 5, COMPLETE_SUCCESS},
                      DirectoryCase{"SameVolumeStays", false, 0, COMPLETE_FAILURE},
                      DirectoryCase{"OtherVolumeGoneLater", true, 5, COMPLETE_SUCCESS},
                      DirectoryCase{"OtherVolumeStays", true, 0, COMPLETE_FAILURE}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// A download that is a directory is no launcher: it must never take the
// launcher's place (a rename would move it there and report success). It
// is refused before anything moves.
TEST_F(UpdaterFaults, ANewFileThatIsADirectoryNeverReplacesTheLauncher) {
    place(install_dir, download_dir, old_bytes, new_bytes);
    fs::remove(download);
    put_directory_at(download);

    EXPECT_EQ(update(), BACKUP_FAILED);
    EXPECT_NE(error_code, 0);
    EXPECT_TRUE(holds(current, old_bytes));
    EXPECT_EQ(names_in(install_dir), std::vector<std::string>{"launcher.exe"});
    EXPECT_TRUE(holds(download / "inside", "x")) << "the directory is left alone";
    EXPECT_TRUE(pause.pauses.empty());
    EXPECT_TRUE(has_line(log.entries(), "Refusing to update: the new file " + u(download) +
                                            " is a directory, not a regular file. Nothing was "
                                            "changed."));
}

// A directory that takes the download's place after its check never takes
// the launcher's: on POSIX the install finds the download gone and, no
// attempt being able to bring the checked file back, the old launcher is
// rolled back at once; on Windows the updater's handle keeps the download
// from being removed, and the checked file is installed.
TEST_F(UpdaterFaults, ADirectoryThatReplacesTheCheckedDownloadIsRolledBack) {
    place(install_dir, download_dir, old_bytes, new_bytes);
    put_directory_at(backup);
    bool replaced = false;
    pause.on_pause = [&](int n) {
        if (n == 1) {
            fs::remove_all(backup);
            std::error_code ec;
            replaced = fs::remove(download, ec);
            if (replaced)
                put_directory_at(download);
        }
    };

    const update_result result = update();
    if (!replaced) {
        EXPECT_EQ(result, COMPLETE_SUCCESS);
        EXPECT_TRUE(holds(current, new_bytes));
        return;
    }
    EXPECT_EQ(result, ROLLED_BACK);
    EXPECT_EQ(error_code, 0);
    EXPECT_TRUE(holds(current, old_bytes));
    EXPECT_EQ(names_in(install_dir), std::vector<std::string>{"launcher.exe"});
    EXPECT_TRUE(holds(download / "inside", "x")) << "the directory is left alone";
    EXPECT_EQ(pause.pauses.size(), 1u) << "the install is not retried";
    EXPECT_TRUE(has_line(log.entries(), "Failed to install update: " + u(download) +
                                            ". Going to attempt a rollback."));
}

// ---- a launcher that never exits ----------------------------------------------

// The real test launcher, started from the launcher's path, marks itself
// running for the whole run. The updater waits its five times, says so, and
// still attempts the update; whatever the outcome, a working launcher is
// started again. On POSIX the back-up fails all its attempts (EBUSY) while
// the launcher holds its lock, so the old launcher stays.
TEST_F(UpdaterFaults, ALauncherRunningThroughTheWholeWaitIsReportedAndTheUpdateAttempted) {
    const auto [v1, v2] = test_launcher_versions();
    ASSERT_FALSE(v1.empty());
    const std::string suffix = executable_suffix();
    current = install_dir / ("launcher" + suffix);
    backup = current.string() + ".backup";
    download = download_dir / ("launcher-new" + suffix);
    write_file_bytes(current, v1);
    write_file_bytes(download, v2);
    for (const auto& launcher : {current, download})
        fs::permissions(launcher, fs::perms::owner_all, fs::perm_options::add);

    const fs::path ready = temp.path() / "ready";
    const fs::path release = temp.path() / "release";
    tarvik::test::set_environment_variable("TARVIK_TEST_LAUNCHER_LOCK", options.lock_name);
    auto launcher = start_holding_launcher(current, ready, release, 120s);
    ASSERT_TRUE(launcher);
    ASSERT_TRUE(fs::exists(ready)) << "the test launcher did not start";

    const int code = run_update({"--foo"});
    const bool still_running = !launcher->wait(0ms).has_value();
    write_file_bytes(release, "go");
    EXPECT_EQ(launcher->wait(120s), 0);
    tarvik::test::set_environment_variable("TARVIK_TEST_LAUNCHER_LOCK", std::nullopt);

    EXPECT_TRUE(still_running) << "the launcher was running for the whole update";
    EXPECT_EQ(code, 0);
    ASSERT_GE(pause.pauses.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(pause.pauses[i], 1000ms);
    const auto entries = read_log_file(log_path);
    ASSERT_GE(entries.size(), 3u);
    EXPECT_EQ(entries[1].text, "Launcher isn't closed. :(");
    EXPECT_EQ(entries[2].text, "Backing up previous version of the launcher...");
    ASSERT_EQ(desktop.launches.size(), 1u);
    EXPECT_EQ(desktop.launches[0].current_file, native_path(current));
    if (lock_is_a_file()) {
        ASSERT_EQ(desktop.messages.size(), 1u) << "the back-up went ahead under the launcher";
        EXPECT_NE(desktop.messages[0].find(N("Error code: " + std::to_string(EBUSY))),
                  native_string_t::npos);
    }
    if (desktop.messages.empty()) {
        // Windows allows renaming a running executable.
        EXPECT_TRUE(holds(current, v2));
        EXPECT_EQ(desktop.launches[0].args, std::vector<native_string_t>{N("--foo")});
    } else {
        EXPECT_TRUE(holds(current, v1));
        EXPECT_EQ(desktop.launches[0].args,
                  (std::vector<native_string_t>{N("--foo"), N("--skipUpdate")}));
    }
}

} // namespace
} // namespace tarvik::updater::test
