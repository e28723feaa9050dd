#include "build/build_info.h"
#include "build_info_expected.h"
#include "scoped_env.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <type_traits>

namespace {

using namespace tarvik::filesystem;
using tarvik::app_data_directory;
using tarvik::test::scoped_env;

// Used in plain ifs, so the bodies of skipped tests must still compile on every platform.
constexpr bool windows_build = std::is_same_v<native_string_t, std::wstring>;

class AppDataDirectoryTest : public tarvik::test::TempDirTest {};

TEST_F(AppDataDirectoryTest, IsTheProductDirectoryInHome) {
    if (windows_build)
        GTEST_SKIP() << "Windows asks the shell for the roaming folder, not HOME";
    const std::string home = temp.path().u8string();
    scoped_env env("HOME", home);
    const path dir = app_data_directory();
    // TARVIK_APP_DATA_NAME: ".velmora_caverns" with the default settings.
    const std::string folder = tarvik::test::expected_value("app_data_name");
    EXPECT_EQ(dir, join(parse_posix(home), folder));
    EXPECT_EQ(posix_string(dir), home + "/" + folder);
    EXPECT_FALSE(std::filesystem::exists(temp.path() / folder))
        << "the directory is created by the log set-up, not here";
}

TEST_F(AppDataDirectoryTest, FallsBackToTheCurrentDirectoryWithoutAHome) {
    if (windows_build)
        GTEST_SKIP() << "the shell call cannot be made to fail from a test";
    // No value leaves HOME unset and "" sets it to nothing; both must lead to the same fallback.
    for (const std::optional<std::string>& home :
         {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        SCOPED_TRACE(home ? "HOME empty" : "HOME unset");
        scoped_env env("HOME", home);
        const path dir = app_data_directory();
        // The current directory is the empty path here: "." parses to a path without parts.
        EXPECT_EQ(dir, parse_windows("."));
        EXPECT_TRUE(dir.empty());
        // The log file then lands in the current directory.
        const path log = join(dir, "updateLog.txt");
        // Joining to the empty path must add neither a leading slash, which would mean the root
        // directory, nor "./".
        EXPECT_EQ(posix_string(log), "updateLog.txt");
        EXPECT_EQ(native_string(log), "updateLog.txt");
    }
}

TEST_F(AppDataDirectoryTest, IsTheProductDirectoryInTheRoamingFolder) {
    if (!windows_build)
        GTEST_SKIP() << "the roaming application-data folder exists on Windows only";
    const path dir = app_data_directory();
    EXPECT_EQ(file_name(dir), tarvik::test::expected_value("app_data_name"));
    EXPECT_EQ(dir.root.size(), 1u) << "expected a drive path, got " << native_string(dir);
    // CSIDL_FLAG_CREATE: the shell makes the roaming folder if it is missing.
    EXPECT_TRUE(
        std::filesystem::is_directory(std::filesystem::path(native_wstring(parent_path(dir)))))
        << native_string(parent_path(dir));
}

} // namespace
