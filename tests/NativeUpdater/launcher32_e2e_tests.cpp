// The launcher the product ships is a 32-bit program (its manifest is
// "windows-x86.json"): the 64-bit updater must take a 32-bit download as a
// program this Windows starts, wait for the running 32-bit launcher (its
// named mutex is the same object for both kinds of process), install the new
// one and start it with its arguments. test_launcher32 (windows/
// test_launcher32.c, built by MinGW's i686 compiler) stands in for it; under
// Wine it needs wine32 and a prefix made with it.
#include "NativeUpdater.h"
#include "executable_header.h"
#include "test_platform.h"
#include "test_support.h"
#include "updater_process_support.h"
#include "updater_test_support.h"

#include <gtest/gtest.h>

#ifndef TARVIK_TEST_LAUNCHER32_EXE
#error "TARVIK_TEST_LAUNCHER32_EXE must name the 32-bit test launcher (empty when not built)"
#endif

namespace tarvik::updater::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarvik::test::read_file_bytes;
using tarvik::test::write_file_bytes;

// Only stops a broken run from hanging the suite.
constexpr auto hang_guard = 120s;

class ThirtyTwoBitLauncher : public UpdaterRunTest {
protected:
    void SetUp() override {
        if (native_executable_format().format != executable_format::kind::PE)
            GTEST_SKIP() << "a Windows rule: this build's programs are ELF files";
        if (std::string(TARVIK_TEST_LAUNCHER32_EXE).empty())
            GTEST_SKIP() << "no i686-w64-mingw32-gcc when the build was configured";
        UpdaterRunTest::SetUp();
        if (HasFatalFailure())
            return;
        v1 = read_file_bytes(build_tree_path(TARVIK_TEST_LAUNCHER32_EXE));
        v2 = v1 + read_file_bytes(test_keys_dir() / "v2_suffix");
        // The stand-in really is the other kind of program.
        ASSERT_EQ(check_executable_header(v2.data(), v2.size(), windows_x86_format()).description,
                  "a PE32 executable");
        ASSERT_FALSE(check_executable_header(v2.data(), v2.size(), native_executable_format()).ok);
        write_file_bytes(current, v1);
        write_file_bytes(download, v2);
    }

    std::string v1;
    std::string v2;
    fs::path ready = temp.path() / "ready";
    fs::path release = temp.path() / "release";
};

TEST_F(ThirtyTwoBitLauncher, IsUpdatedWhenItExitsAndStartedWithItsArguments) {
    const std::vector<std::string> args = {"--workDir", "D:\\My Data\\", "say \"hi\"", "",
                                           "\xc3\xbc ber"};
    auto launcher = start_child(current, {N("--hold"), native_path(ready), native_path(release)});
    ASSERT_TRUE(launcher);
    ASSERT_TRUE(wait_for_file(ready, hang_guard))
        << "the 32-bit launcher does not start (under Wine: wine32 missing, or a prefix made "
           "before it was installed)";
    auto updater = start_child(updater_program(), update_args(current, download, args));
    ASSERT_TRUE(updater);
    // The log appears after the updater's first try at the mutex: only then
    // may the launcher go, so the updater has seen the 32-bit launcher's
    // mutex and waited.
    ASSERT_TRUE(wait_for_file(log_file, hang_guard));
    write_file_bytes(release, "go");
    EXPECT_EQ(launcher->wait(hang_guard), 0);
    EXPECT_EQ(updater->wait(hang_guard), 0);

    ASSERT_TRUE(wait_for_file(record, hang_guard)) << "the new launcher was not started";
    std::string recorded = read_file_bytes(record);
    // Under Wine a file just renamed into place cannot always be opened at
    // once.
    for (int i = 0; recorded.empty() && i < 1000; ++i) {
        sleep_ms(10);
        recorded = read_file_bytes(record);
    }
    EXPECT_EQ(split_record(recorded), args);
    EXPECT_EQ(read_file_bytes(current), v2);
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_FALSE(fs::exists(download));
    const auto log = read_log_file(log_file);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1].text, "Launcher is definitely closed.");
    EXPECT_EQ(log.back().text, "Update succeeded!");
}

} // namespace
} // namespace tarvik::updater::test
