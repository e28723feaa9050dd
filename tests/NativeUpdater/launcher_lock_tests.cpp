// launcher_instance_lock: creator semantics, release, and (POSIX) where the
// lock file lives and which files it refuses to trust.
#include "launcher_instance_lock.h"
#include "scoped_env.h"
#include "test_platform.h"
#include "test_support.h"
#include "updater_test_support.h"

#include <gtest/gtest.h>

namespace tarvik::updater::test {
namespace {

namespace fs = std::filesystem;

class LauncherLock : public tarvik::test::TempDirTest {
protected:
    void SetUp() override {
        tarvik::test::set_environment_variable("XDG_RUNTIME_DIR", temp.path().u8string());
        name = unique_lock_name();
    }
    std::string name;
};

TEST_F(LauncherLock, AFreeNameIsHeldAfterConstruction) {
    launcher_instance_lock lock(name);
    EXPECT_TRUE(lock.held());
    EXPECT_EQ(lock.name(), name);
    EXPECT_TRUE(lock.try_acquire());
    EXPECT_TRUE(lock.try_acquire());
}

TEST_F(LauncherLock, ASecondCreatorIsRefusedUntilTheFirstReleases) {
    launcher_instance_lock first(name);
    ASSERT_TRUE(first.held());
    launcher_instance_lock second(name);
    EXPECT_FALSE(second.held());
    EXPECT_FALSE(second.try_acquire());
    EXPECT_FALSE(second.try_acquire());
    EXPECT_TRUE(first.release());
    EXPECT_FALSE(first.held());
    EXPECT_TRUE(second.try_acquire());
    // After release the first can create it again once the second lets go.
    EXPECT_FALSE(first.try_acquire());
    second.release();
    EXPECT_TRUE(first.try_acquire());
}

TEST_F(LauncherLock, DestructionLetsGo) {
    { launcher_instance_lock first(name); }
    launcher_instance_lock second(name);
    EXPECT_TRUE(second.held());
}

TEST_F(LauncherLock, TheLaunchersMarkKeepsItUnheld) {
    auto launcher = hold_launcher_mark(name);
    ASSERT_TRUE(launcher);
    launcher_instance_lock lock(name);
    EXPECT_FALSE(lock.held());
    launcher.reset();
    EXPECT_TRUE(lock.try_acquire());
}

constexpr const char* mutex_reason = "the lock is a named mutex on Windows, not a file";

TEST_F(LauncherLock, TheLockFileLivesInTheRuntimeDirectoryWithModeSixHundred) {
    if (!lock_is_a_file())
        GTEST_SKIP() << mutex_reason;
    launcher_instance_lock lock(name);
    const fs::path file = temp.path() / (name + ".lock");
    ASSERT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(LauncherLock, WithoutARuntimeDirectoryTheLockFileIsInTmpNamedWithTheUserId) {
    if (!lock_is_a_file())
        GTEST_SKIP() << mutex_reason;
    tarvik::test::set_environment_variable("XDG_RUNTIME_DIR", (temp.path() / "missing").u8string());
    const fs::path file = "/tmp/" + name + "-" + user_id() + ".lock";
    {
        launcher_instance_lock lock(name);
        EXPECT_TRUE(lock.held());
        EXPECT_TRUE(fs::is_regular_file(file));
        // Another holder of that file is seen.
        launcher_instance_lock second(name);
        EXPECT_FALSE(second.held());
    }
    fs::remove(file);
}

TEST_F(LauncherLock, ASymlinkInPlaceOfTheLockFileIsNotFollowed) {
    if (!lock_is_a_file())
        GTEST_SKIP() << mutex_reason;
    const fs::path target = temp.path() / "would-be-created";
    fs::create_symlink(target, temp.path() / (name + ".lock"));
    launcher_instance_lock lock(name);
    EXPECT_FALSE(fs::exists(target));
    // Not a lock we can see anyone holding: the run goes on.
    EXPECT_TRUE(lock.held());
}

TEST_F(LauncherLock, ALockFileOfAnotherUserIsNotUsed) {
    if (!lock_is_a_file())
        GTEST_SKIP() << mutex_reason;
    const fs::path file = temp.path() / (name + ".lock");
    tarvik::test::write_file_bytes(file, "");
    if (!give_to_another_user(file))
        GTEST_SKIP() << "needs root to make a file of another user";
    // Someone holds a lock on the foreign file; we never lock it, so we
    // cannot be kept waiting by it.
    auto foreign = hold_launcher_mark(name);
    launcher_instance_lock lock(name);
    EXPECT_TRUE(lock.held());
}

} // namespace
} // namespace tarvik::updater::test
