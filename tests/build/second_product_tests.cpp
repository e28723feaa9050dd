// Two products built from this checkout on one machine, for one user: this
// build's updater and a second product's (tests/build/build_second_product.cmake:
// other product id, application-data name and lock name), the real binaries
// on real files, in one home folder and one runtime directory. Each keeps to
// its own lock and its own log: neither waits for the other's launcher, and
// neither writes into the other's folder.
#include "executable_images.h"
#include "scoped_env.h"
#include "updater_process_support.h"

#include "build/build_info.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvik::updater::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarvik::test::read_file_bytes;
using tarvik::test::write_file_bytes;

// Generous bounds that only stop a broken run from hanging the suite.
constexpr auto hang_guard = 120s;

const std::string second_app_data_name = TARVIK_SECOND_APP_DATA_NAME;
const std::string second_lock_name = TARVIK_SECOND_LOCK_NAME;

class SecondProductTest : public UpdaterRunTest {
protected:
    struct launcher_files {
        fs::path current;
        fs::path download;
    };

    void SetUp() override {
        UpdaterRunTest::SetUp();
        if (HasFatalFailure())
            return;
        // A failed update would open the download page.
        record_opened_pages(temp.path() / "browser", temp.path() / "opened");
    }

    // The test launcher's v1 installed in `folder` and its v2 downloaded
    // beside it.
    launcher_files install_launcher(const std::string& folder) {
        const fs::path dir = temp.path() / folder;
        fs::create_directories(dir);
        launcher_files files{dir / ("launcher" + executable_suffix()),
                             dir / ("launcher-new" + executable_suffix())};
        write_launcher_file(files.current, launcher_v1);
        write_launcher_file(files.download, launcher_v2);
        return files;
    }

    // Runs `updater` on `files`; its exit code, or nothing when it did not
    // finish.
    std::optional<int> update_with(const fs::path& updater, const launcher_files& files) {
        auto child = start_child(updater, update_args(files.current, files.download, {"--foo"}),
                                 temp.path() / "stderr");
        if (!child)
            return std::nullopt;
        return child->wait(hang_guard);
    }

    static std::vector<std::string> texts(const fs::path& log) {
        std::vector<std::string> out;
        for (const auto& e : read_log_file(log))
            out.push_back(e.text);
        return out;
    }

    // The run updated `files` without waiting for a launcher: its second
    // line is the lock check's and its last the success.
    void expect_updated_at_once(const fs::path& log, const launcher_files& files) {
        const auto lines = texts(log);
        ASSERT_GE(lines.size(), 2u) << log;
        EXPECT_EQ(lines[1], "Launcher is definitely closed.") << log;
        EXPECT_EQ(lines.back(), "Update succeeded!") << log;
        EXPECT_TRUE(read_file_bytes(files.current) == launcher_v2)
            << "the launcher was not updated";
        EXPECT_TRUE(wait_for_file(record, hang_guard)) << "the new launcher was not started";
        fs::remove(record);
    }

    const fs::path second_updater = TARVIK_SECOND_UPDATER_EXE;
    const fs::path second_log = home / second_app_data_name / "updateLog.txt";
    // The runtime directory (isolate_updater_environment) that both
    // products' lock files share.
    const fs::path runtime_dir = home;
    const fs::path ready = temp.path() / "ready";
    const fs::path release = temp.path() / "release";
};

TEST_F(SecondProductTest, KeepsItsOwnLockAndLogBesideThisProduct) {
    ASSERT_NE(second_lock_name, build_info().launcher_lock_name);
    ASSERT_NE(second_app_data_name, build_info().app_data_name);
    const fs::path own_folder = home / build_info().app_data_name;

    {
        SCOPED_TRACE("this product's launcher runs, the second product updates");
        const launcher_files running = install_launcher("Velmora Launcher");
        auto launcher = start_holding_launcher(running.current, ready, release, hang_guard);
        ASSERT_TRUE(launcher);
        const launcher_files second = install_launcher("Second Launcher");
        EXPECT_EQ(update_with(second_updater, second), 0);
        expect_updated_at_once(second_log, second);
        EXPECT_TRUE(fs::exists(runtime_dir / (second_lock_name + ".lock")));
        EXPECT_TRUE(fs::exists(runtime_dir / (build_info().launcher_lock_name + ".lock")));
        EXPECT_FALSE(fs::exists(own_folder)) << "the second product wrote into this one's folder";
        write_file_bytes(release, "go");
        EXPECT_EQ(launcher->wait(hang_guard), 0);
        fs::remove(ready);
        fs::remove(release);
    }
    {
        SCOPED_TRACE("the second product's launcher runs, this product updates");
        const std::string second_log_before = read_file_bytes(second_log);
        // The test launcher takes the lock named here as the second
        // product's launcher would, in the same runtime directory.
        tarvik::test::set_environment_variable("TARVIK_TEST_LAUNCHER_LOCK", second_lock_name);
        const launcher_files running = install_launcher("Second Launcher Running");
        auto launcher = start_holding_launcher(running.current, ready, release, hang_guard);
        tarvik::test::set_environment_variable("TARVIK_TEST_LAUNCHER_LOCK", std::nullopt);
        ASSERT_TRUE(launcher);
        const launcher_files own = install_launcher("Velmora Launcher 2");
        EXPECT_EQ(update_with(updater_program(), own), 0);
        expect_updated_at_once(log_file, own);
        EXPECT_EQ(log_file.parent_path(), own_folder);
        EXPECT_EQ(read_file_bytes(second_log), second_log_before)
            << "this product wrote into the second one's log";
        write_file_bytes(release, "go");
        EXPECT_EQ(launcher->wait(hang_guard), 0);
    }
    EXPECT_FALSE(fs::exists(temp.path() / "opened")) << "a run opened the download page";
}

} // namespace
} // namespace tarvik::updater::test
