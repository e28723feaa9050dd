// The real NativeUpdater killed with SIGKILL at random moments of real
// updates, the nearest a test gets to pulling the plug: the process gets no
// chance to clean up. After every kill the files must say one of the
// transaction's states, byte for byte:
//  - the launcher's path holds the old or the new launcher whole, or nothing;
//  - the backup path holds the old launcher whole, or nothing;
//  - at least one of the two holds a whole launcher;
//  - the download is whole or gone;
//  - nothing else in the install folder could pass for the launcher: a
//    temporary copy left by the kill is hidden, marked partial, and not
//    executable unless it is already whole.
// Runs on one file system and across two (a tmpfs as root, else /dev/shm;
// under Wine drive T: of the prefix, on a tmpfs), with the download or the
// launcher on the other one. Under Wine the kill is a real SIGKILL sent
// from the Linux side, and the files are 16 MiB, so that many kills land in
// the copy between the drives. The seed is printed; TARVIK_CRASH_SEED
// repeats a run.
#include "fault_platform.h"
#include "test_platform.h"
#include "test_support.h"
#include "updater_process_support.h"
#include "updater_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <thread>

namespace tarvik::updater::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarvik::test::read_file_bytes;
using tarvik::test::write_file_bytes;

std::string launcher_of_size(char seed, std::size_t size) {
    const std::string program = test_launcher_versions().v1;
    return program + pattern(seed, size > program.size() ? size - program.size() : 0);
}

enum class layout { ONE_FILE_SYSTEM, DOWNLOAD_ELSEWHERE, LAUNCHER_ELSEWHERE };

struct LayoutCase {
    const char* name;
    layout where;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

class PowerLoss : public tarvik::test::TempDirTest,
                  public ::testing::WithParamInterface<LayoutCase> {
protected:
    void SetUp() override {
        // The runs take the real launcher lock name (a machine-wide mutex
        // on Windows), as the end-to-end runs do: one after the other.
        turn_ = take_turn("TarvikUpdaterEndToEndTurn");
        isolate_updater_environment(temp.path() / "home", temp.path());
        fs::path install_parent = temp.path();
        fs::path download_parent = temp.path();
        if (GetParam().where != layout::ONE_FILE_SYSTEM) {
            std::string why_not;
            other_ = faults::make_other_volume(temp.path(), 0, why_not);
            if (!other_)
                GTEST_SKIP() << why_not;
            (GetParam().where == layout::DOWNLOAD_ELSEWHERE ? download_parent : install_parent) =
                other_->path();
        }
        install_dir = install_parent / "install";
        download_dir = download_parent / "download";
        current = install_dir / launcher_name;
        backup = install_dir / (launcher_name + ".backup");
        download = download_dir / ("launcher-new" + executable_suffix());
    }

    void prepare() {
        // The launcher the last run started, or was starting when it was
        // killed, may still run: on Windows its file cannot be replaced
        // until it has gone, and the next run would start from its bytes.
        std::error_code ec;
        for (int attempt = 0; attempt < 3000; ++attempt) {
            if (attempt % 100 == 0)
                end_processes_of(current);
            fs::remove_all(install_dir, ec);
            if (!fs::exists(install_dir))
                break;
            sleep_ms(10);
        }
        ASSERT_FALSE(fs::exists(install_dir))
            << "the last run's files cannot be removed: " << ec.message();
        fs::remove_all(download_dir, ec);
        fs::create_directories(install_dir);
        fs::create_directories(download_dir);
        write_file_bytes(current, old_bytes);
        write_file_bytes(download, new_bytes);
        fs::permissions(current, fs::perms(0755), fs::perm_options::replace);
        fs::permissions(download, fs::perms(0755), fs::perm_options::replace);
    }

    std::unique_ptr<child_process> start_update() {
        // A run that completes relaunches the test launcher, which exits at
        // once without a record to write.
        return start_child(updater, update_args(current, download));
    }

    // Checks the files after a kill; returns the state they show.
    std::string check_after_kill(int run) {
        std::error_code ec;
        const bool at_current = fs::exists(current, ec);
        const bool at_backup = fs::exists(backup, ec);
        const bool at_download = fs::exists(download, ec);
        const std::string c = at_current ? read_file_bytes(current) : "";
        const std::string b = at_backup ? read_file_bytes(backup) : "";
        const std::string d = at_download ? read_file_bytes(download) : "";
        const bool current_whole = c == old_bytes || c == new_bytes;
        EXPECT_TRUE(!at_current || current_whole) << "run " << run << ": part of a file ("
                                                  << c.size() << " bytes) at the launcher's path";
        EXPECT_TRUE(!at_backup || b == old_bytes)
            << "run " << run << ": the backup is not the old launcher (" << b.size() << " bytes)";
        EXPECT_TRUE(current_whole || b == old_bytes) << "run " << run << ": no launcher left";
        EXPECT_TRUE(!at_download || d == new_bytes)
            << "run " << run << ": the download was damaged (" << d.size() << " bytes)";
        EXPECT_TRUE(at_download || c == new_bytes)
            << "run " << run << ": the download is gone but not installed";

        bool stray_temp = false;
        for (const auto& name : names_in(install_dir)) {
            if (name == launcher_name || name == launcher_name + ".backup")
                continue;
            stray_temp = true;
            const fs::path leftover = install_dir / name;
            EXPECT_EQ(name.rfind("." + launcher_name + ".partial-", 0), 0u)
                << "run " << run << ": unexpected file " << name << " beside the launcher";
            // Only a copy that is already whole may carry the launcher's
            // execute bits or lose its hidden mark (killed between the last
            // write and the rename).
            EXPECT_TRUE(!faults::could_pass_for_a_program(leftover) ||
                        read_file_bytes(leftover) == new_bytes)
                << "run " << run << ": the leftover " << name << " (" << fs::file_size(leftover, ec)
                << " bytes) is a part that could pass for a program";
        }
        const std::string state = transaction_state(at_current, c == old_bytes, at_backup);
        return stray_temp ? state + " (+ partial copy)" : state;
    }

    std::chrono::microseconds undisturbed_run() {
        prepare();
        if (HasFatalFailure())
            return {};
        const auto start = std::chrono::steady_clock::now();
        auto child = start_update();
        EXPECT_TRUE(child);
        EXPECT_EQ(child->wait(60s), 0);
        const auto length = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
        EXPECT_EQ(read_file_bytes(current), new_bytes);
        EXPECT_EQ(names_in(install_dir), std::vector<std::string>{launcher_name});
        return length;
    }

    const fs::path updater = updater_program();
    // A name of its own: stray launchers are ended by their file name.
    const std::string launcher_name = "power-loss-launcher" + executable_suffix();
    fs::path install_dir, download_dir, current, backup, download;
    // Large enough that a copy across file systems takes a while.
    // The test launcher followed by bytes of each version's own: programs
    // of this platform, so that the download passes its check and the
    // relaunch at the end of a completed run starts something that exits.
    const std::size_t file_size = tarvik::test::running_under_wine() ? 16 << 20 : 6 << 20;
    const std::string old_bytes = launcher_of_size('o', file_size);
    const std::string new_bytes = launcher_of_size('n', file_size);

private:
    std::unique_ptr<file_blocker> turn_;
    std::unique_ptr<faults::other_volume> other_;
};

TEST_P(PowerLoss, EveryKillLeavesAWholeLauncherAndNothingThatPassesForOne) {
    // The shortest of three, so that a cold first start (Wine's above all)
    // does not stretch the range of kill moments past the run.
    auto length = undisturbed_run();
    for (int i = 0; i < 2; ++i)
        length = std::min(length, undisturbed_run());
    ASSERT_FALSE(HasFailure());
    const unsigned seed = crash_seed();
    std::mt19937 random(seed);
    // Most of the run is process start and the lock; the files move near
    // its end. Kills are spread over the whole run and a little past it.
    std::uniform_int_distribution<long long> delay(0, length.count() * 5 / 4);
    std::map<std::string, int> states;
    constexpr int runs = 150;
    for (int run = 0; run < runs && !HasFailure(); ++run) {
        prepare();
        ASSERT_FALSE(HasFatalFailure());
        auto child = start_update();
        ASSERT_TRUE(child);
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        child->kill_now();
        ASSERT_TRUE(child->wait(60s).has_value());
        end_processes_of(current);
        ++states[check_after_kill(run)];
    }
    const std::string summary = describe_states(states);
    std::cout << "seed " << seed << ", " << runs << " kills, " << (file_size >> 20)
              << " MiB files, undisturbed run " << length.count() << " us; " << summary
              << std::endl;
    RecordProperty("states", summary);
    EXPECT_GE(states.size(), 2u) << "the kills did not reach the transaction: " << summary;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PowerLoss,
    ::testing::Values(LayoutCase{"OneFileSystem", layout::ONE_FILE_SYSTEM},
                      LayoutCase{"DownloadOnAnotherFileSystem", layout::DOWNLOAD_ELSEWHERE},
                      LayoutCase{"LauncherOnAnotherFileSystem", layout::LAUNCHER_ELSEWHERE}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

} // namespace
} // namespace tarvik::updater::test
