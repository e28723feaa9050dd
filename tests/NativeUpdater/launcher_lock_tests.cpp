// launcher_instance_lock: creator semantics, release, and (POSIX) where the
// lock file lives and which files it refuses to trust.
#include "launcher_instance_lock.h"
#include "launcher_lock_path.h"
#include "scoped_env.h"
#include "test_platform.h"
#include "test_support.h"
#include "updater_test_support.h"

#include "build/build_info.h"

#include <gtest/gtest.h>

namespace tarvik::updater::test {
namespace {

namespace fs = std::filesystem;

// HOME and the runtime directory both point into the test's temporary folder, so that neither the
// normal place of the lock file nor its fallback is the real user's. The home folder is only a
// path here; a test that needs it on disk creates it.
class LauncherLock : public tarvik::test::TempDirTest {
protected:
    void SetUp() override {
        tarvik::test::set_environment_variable("HOME", home.u8string());
        use_as_runtime_directory(temp.path());
        name = unique_lock_name();
    }
    // Initialised during construction, before SetUp, so the base class must have its temporary
    // folder ready by then.
    fs::path home = temp.path() / "home";
    std::string name;
};

TEST_F(LauncherLock, AFreeNameIsHeldAfterConstruction) {
    launcher_instance_lock lock(name);
    EXPECT_TRUE(lock.held());
    EXPECT_EQ(lock.name(), name);
    EXPECT_TRUE(lock.try_acquire());
    EXPECT_TRUE(lock.try_acquire());
}

// Both objects live in one process, so the lock has to tell holders apart within it; POSIX record
// locks taken with fcntl belong to the process and would let the second one in. The repeated
// refusals check that a failed attempt leaves nothing behind that lets the next succeed.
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
    // The refused object stays usable: the same one acquires once the mark is gone.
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

// Where the lock file goes for each kind of XDG_RUNTIME_DIR: only a private
// directory of this user will do, anything else falls back to the
// application-data folder (created when missing), never to a shared one.
struct RuntimeDirCase {
    const char* name;
    const char* runtime_dir; // "" unset; otherwise below the test folder
    int mode;                // for a directory made there; 0: none is made
    bool file_instead;       // a file where the directory should be
    bool used;
};

void PrintTo(const RuntimeDirCase& c, std::ostream* os) {
    *os << c.name;
}

// LauncherLock is already a googletest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class LockFilePlace : public LauncherLock, public ::testing::WithParamInterface<RuntimeDirCase> {};

TEST_P(LockFilePlace, OnlyAPrivateRuntimeDirectoryOfTheUserHoldsTheLockFile) {
    if (!lock_is_a_file())
        GTEST_SKIP() << mutex_reason;
    const RuntimeDirCase c = GetParam();
    // Only the home folder is made, not the application-data folder below it, so that the mode
    // checked at the end is the one the lock gave it.
    fs::create_directories(home);
    const fs::path runtime = temp.path() / "run";
    if (c.file_instead)
        tarvik::test::write_file_bytes(runtime, "");
    if (c.mode) {
        fs::create_directories(runtime);
        // Set explicitly because the umask reduces the mode of a new directory: under 022, 0777
        // would become 0755.
        fs::permissions(runtime, static_cast<fs::perms>(c.mode), fs::perm_options::replace);
    }
    tarvik::test::set_environment_variable(
        "XDG_RUNTIME_DIR",
        *c.runtime_dir ? std::optional<std::string>((temp.path() / c.runtime_dir).u8string())
                       : std::nullopt);
    const fs::path app_data = fs::path(filesystem::os_string(app_data_directory()));
    // Asserted before a lock is made: if HOME were ignored, the fallback folder would be created
    // outside the test's folder.
    ASSERT_EQ(app_data.parent_path(), home);
    const fs::path expected = (c.used ? runtime : app_data) / (name + ".lock");

    EXPECT_EQ(fs::path(launcher_lock_file(name)), expected);
    {
        launcher_instance_lock lock(name);
        EXPECT_TRUE(lock.held());
        EXPECT_TRUE(fs::is_regular_file(expected));
        // A true held() alone proves little, as it is also expected when a lock file is passed
        // over, as in ASymlinkInPlaceOfTheLockFileIsNotFollowed. A refused second holder shows
        // that the first one's lock really takes effect.
        launcher_instance_lock second(name);
        EXPECT_FALSE(second.held()) << "the first holder of " << expected << " is seen";
    }
    if (!c.used) {
        EXPECT_EQ(fs::status(app_data).permissions(), fs::perms::owner_all)
            << "the application-data folder is made private when the lock creates it";
    }
    EXPECT_FALSE(fs::exists("/tmp/" + name + "-" + user_id() + ".lock"));
}

// 0750 and 0705 each open the directory to one class only, so a check that looks at just the group
// or just the others fails a row.
INSTANTIATE_TEST_SUITE_P(
    Cases, LockFilePlace,
    ::testing::Values(RuntimeDirCase{"Private", "run", 0700, false, true},
                      RuntimeDirCase{"OpenToTheGroup", "run", 0750, false, false},
                      RuntimeDirCase{"OpenToOthers", "run", 0705, false, false},
                      RuntimeDirCase{"WorldWritable", "run", 0777, false, false},
                      RuntimeDirCase{"Missing", "run", 0, false, false},
                      RuntimeDirCase{"AFile", "run", 0, true, false},
                      RuntimeDirCase{"Unset", "", 0, false, false}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

TEST_F(LauncherLock, ARuntimeDirectoryOfAnotherUserIsNotUsed) {
    if (!lock_is_a_file())
        GTEST_SKIP() << mutex_reason;
    const fs::path runtime = temp.path() / "run";
    fs::create_directories(runtime);
    // With mode 0700 the owner is the one thing wrong, so the fallback cannot be due to the
    // permissions.
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    if (!give_to_another_user(runtime))
        GTEST_SKIP() << "needs root to make a folder of another user";
    tarvik::test::set_environment_variable("XDG_RUNTIME_DIR", runtime.u8string());
    EXPECT_EQ(fs::path(launcher_lock_file(name)),
              fs::path(filesystem::os_string(app_data_directory())) / (name + ".lock"));
}

TEST_F(LauncherLock, ASymlinkInPlaceOfTheLockFileIsNotFollowed) {
    if (!lock_is_a_file())
        GTEST_SKIP() << mutex_reason;
    // The target does not exist, so an open that followed the link while creating the file would
    // leave it behind as evidence.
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
    // The file must exist and change owner before the mark is taken, so that the mark meets the
    // foreign file. In TheLaunchersMarkKeepsItUnheld the same mark keeps the lock unheld; here the
    // foreign owner turns the result to held.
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
