// The staged roll-out (rollout.h): which installs a percentage reaches, and
// the install id kept on disk that decides it.
#include "rollout.h"

#include "filesystem/path.h"
#include "test_platform.h"
#include "test_support.h"
#include "updater_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace tarvik::launcher {
namespace {

namespace fs = std::filesystem;
using tarvik::test::read_file_bytes;
using tarvik::test::write_file_bytes;
using updater::test::names_in;

// Chooses between the POSIX and the Windows expectations below; native paths are wide strings only
// on Windows.
constexpr bool windows_build = std::is_same_v<filesystem::native_string_t, std::wstring>;

// Ids of the install-id form, one per number.
std::string id_of(std::uint64_t n) {
    // The sixteen hex digits of n fill the second half, lowest digit last, and are then mirrored
    // into the first half: n = 0x1f gives "f1", 28 zeros and "1f".
    static constexpr char digits[] = "0123456789abcdef";
    std::string id(32, '0');
    for (std::size_t i = 0; i < 16; ++i, n >>= 4)
        id[31 - i] = digits[n & 15];
    // Spread over the whole id, not only its end.
    for (std::size_t i = 0; i < 16; ++i)
        id[i] = id[31 - i];
    return id;
}

// The same list on each run, so the counts in the statistical tests below cannot vary from run to
// run. The multiplier is odd, so different i give different numbers even where size_t wraps at 32
// bits.
std::vector<std::string> many_ids(std::size_t count) {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < count; ++i)
        ids.push_back(id_of(i * 2654435761u + 1));
    return ids;
}

// The test's own statement of the form: exactly 32 digits, lower case only, with no line end.
bool is_install_id(const std::string& text) {
    if (text.size() != 32)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

TEST(InRollout, AlwaysAtAHundredAndAboveNeverAtZero) {
    for (const std::string& id : many_ids(200)) {
        // The smallest build, an ordinary one and the largest that 64 bits hold.
        for (const std::uint64_t build : {0ull, 229ull, 18446744073709551615ull}) {
            EXPECT_TRUE(in_rollout(id, build, 100));
            EXPECT_TRUE(in_rollout(id, build, 101));
            // A percentage above 100 must mean everyone, up to the largest value the type holds,
            // and not wrap round to a smaller share.
            EXPECT_TRUE(in_rollout(id, build, std::numeric_limits<std::uint32_t>::max()));
            EXPECT_FALSE(in_rollout(id, build, 0));
        }
    }
}

// The first 8 bytes of BLAKE2b-512(id + ":" + build), little-endian, modulo
// 100: what any other reader of the rule (a release dashboard) computes.
// The values are Python's hashlib.blake2b.
TEST(InRollout, TakesTheHashOfIdAndBuild) {
    struct {
        std::string id;
        std::uint64_t build;
        std::uint32_t bucket;
    } vectors[] = {
        {std::string(32, '0'), 229, 84},
        {"0123456789abcdef0123456789abcdef", 230, 2},
        {std::string(32, 'f'), 1, 48},
    };
    // Two calls pin the bucket exactly, since an install is reached when its bucket is below the
    // percentage: bucket 84 is out at 84 % and in at 85 %.
    for (const auto& v : vectors) {
        EXPECT_FALSE(in_rollout(v.id, v.build, v.bucket)) << v.id << " " << v.build;
        EXPECT_TRUE(in_rollout(v.id, v.build, v.bucket + 1)) << v.id << " " << v.build;
    }
}

// One install's answer for one build never changes, and an install that a
// percentage reaches stays reached as it grows.
TEST(InRollout, IsStableAndGrowsWithThePercentage) {
    for (const std::string& id : many_ids(300)) {
        bool reached = false;
        for (std::uint32_t percent = 1; percent <= 100; ++percent) {
            const bool now = in_rollout(id, 229, percent);
            // The same question asked twice in a row must get the same answer.
            EXPECT_EQ(in_rollout(id, 229, percent), now) << id;
            // Once reached, each higher percentage must reach the id too; a gap at one step fails
            // here.
            if (reached) {
                EXPECT_TRUE(now) << id << " left the roll-out at " << percent << " %";
            }
            reached = now;
        }
    }
}

// Statistics, not timing: the bounds are several standard deviations wide.
TEST(InRollout, ReachesRoughlyItsShare) {
    const std::vector<std::string> ids = many_ids(1000);
    // Of 1000 ids, 30 % should reach about 300 with a standard deviation of about 14.5, so 200 to
    // 400 leaves almost seven of them on each side. At 1 % about 10 are expected, and only the
    // upper bound can fail.
    for (const auto& [percent, low, high] :
         {std::tuple{1u, 0, 40}, std::tuple{30u, 200, 400}, std::tuple{70u, 600, 800}}) {
        int reached = 0;
        for (const std::string& id : ids)
            reached += in_rollout(id, 229, percent) ? 1 : 0;
        EXPECT_GE(reached, low) << percent << " %";
        EXPECT_LE(reached, high) << percent << " %";
    }
}

// The next release reaches another half, not the same installs first each
// time.
TEST(InRollout, ADifferentBuildReshuffles) {
    // If the buckets of two builds are independent, an id is in for one and out for the other with
    // a chance of 2 * 0.5 * 0.5, so about 500 of 1000 change. If the build played no part in the
    // hash the count would be 0.
    int changed = 0;
    for (const std::string& id : many_ids(1000))
        changed += in_rollout(id, 229, 50) != in_rollout(id, 230, 50) ? 1 : 0;
    EXPECT_GE(changed, 350);
    EXPECT_LE(changed, 650);
}

// Asks for the id in a folder below the test's temporary one. Neither `folder` nor its parent
// exists at first, so a test that wants a file there before the call makes the folder itself, and
// the others have install_id() make both levels.
class InstallId : public tarvik::test::TempDirTest {
protected:
    fs::path folder = temp.path() / "app data" / ".velmora_caverns";
    fs::path file = folder / "installId.txt";

    // Takes the folder as a parameter so that a test can ask for a second install or for a folder
    // that cannot be made.
    std::optional<std::string> id_in(const fs::path& where, std::string& error) const {
        return install_id(filesystem::parse_native(where.u8string()), error);
    }
    std::optional<std::string> id(std::string& error) const { return id_in(folder, error); }
};

TEST_F(InstallId, IsMadeOnceAndKept) {
    std::string error;
    const std::optional<std::string> first = id(error);
    ASSERT_TRUE(first) << error;
    EXPECT_TRUE(is_install_id(*first)) << *first;
    // On disk the id ends in a newline, while the returned one has none.
    EXPECT_EQ(read_file_bytes(file), *first + "\n");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"installId.txt"})
        << "a temporary was left behind";
    // Later calls must read the file back and not draw again.
    for (int i = 0; i < 3; ++i) {
        const std::optional<std::string> again = id(error);
        ASSERT_TRUE(again) << error;
        EXPECT_EQ(*again, *first);
    }
    // A second folder stands for a second install: its id must be a new one, not something fixed
    // or derived from the machine.
    const std::optional<std::string> elsewhere = id_in(temp.path() / "other", error);
    ASSERT_TRUE(elsewhere) << error;
    EXPECT_NE(*elsewhere, *first) << "two installs drew the same id";
}

TEST_F(InstallId, IsPrivate) {
    if (windows_build)
        GTEST_SKIP() << "POSIX modes; Windows keeps the file in the user's own profile";
    std::string error;
    ASSERT_TRUE(id(error)) << error;
    // Mode 0600 for the file, and 0700 for both folders that the call had to make, the parent
    // included.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(folder.parent_path()).permissions() & fs::perms::all,
              fs::perms::owner_all);
}

TEST_F(InstallId, ReadsAnIdWithOrWithoutALineEnd) {
    fs::create_directories(folder);
    for (const std::string& text : {std::string("0123456789abcdef0123456789abcdef"),
                                    std::string("fedcba9876543210fedcba9876543210\n")}) {
        write_file_bytes(file, text);
        std::string error;
        // substr cuts the newline of the second text, which must not become part of the id.
        EXPECT_EQ(id(error), text.substr(0, 32)) << error;
        EXPECT_EQ(read_file_bytes(file), text) << "a good id was rewritten";
    }
}

TEST_F(InstallId, ReplacesWhatIsNotAnId) {
    fs::create_directories(folder);
    // Mostly near misses: one digit too few or too many, upper case, a Windows line end, a second
    // newline, a leading space, a last digit outside hex, and a good id with a thousand newlines
    // after it.
    for (const std::string& text : {
             std::string(),
             std::string("not an id"),
             std::string(31, 'a'),
             std::string(33, 'a'),
             std::string("0123456789ABCDEF0123456789ABCDEF"),
             std::string("0123456789abcdef0123456789abcdef\r\n"),
             std::string("0123456789abcdef0123456789abcdef\n\n"),
             std::string(" 0123456789abcdef0123456789abcdef"),
             std::string("0123456789abcdef0123456789abcdeg"),
             std::string("0123456789abcdef0123456789abcdef") + std::string(1000, '\n'),
         }) {
        write_file_bytes(file, text);
        std::string error;
        const std::optional<std::string> made = id(error);
        ASSERT_TRUE(made) << error;
        EXPECT_TRUE(is_install_id(*made));
        // Several of these texts begin with 32 good digits, so a reader that merely cut the text
        // to length would return them; the id has to be a new one.
        EXPECT_NE(*made, text.substr(0, 32));
        EXPECT_EQ(read_file_bytes(file), *made + "\n");
    }
}

// A link at the name must neither lend its target's id nor let the new id
// be written through it.
TEST_F(InstallId, ALinkAtTheNameIsNeverFollowed) {
    fs::create_directories(folder);
    const fs::path target = temp.path() / "elsewhere.txt";
    // A well-formed id, so that following the link would show as this very id being returned.
    const std::string target_id = "0123456789abcdef0123456789abcdef\n";
    write_file_bytes(target, target_id);
    const std::string why_not = updater::test::make_symbolic_link(target, file);
    if (!why_not.empty())
        GTEST_SKIP() << "cannot make a symbolic link here: " << why_not;
    if (!updater::test::is_link_itself(file))
        GTEST_SKIP() << "the link does not show as a link or reparse point here (Wine makes a "
                        "Unix symlink, which Win32 calls see through)";
    std::string error;
    const std::optional<std::string> made = id(error);
    // Holds on both platforms, whether or not an id was made.
    EXPECT_EQ(read_file_bytes(target), target_id) << "the id was written through the link";
    if (windows_build) {
        // A reparse point refuses the write: no id, and no roll-out.
        EXPECT_FALSE(made);
        EXPECT_NE(error.find("installId.txt"), std::string::npos) << error;
    } else {
        // rename(2) replaces the link itself.
        ASSERT_TRUE(made) << error;
        EXPECT_NE(*made + "\n", target_id);
        EXPECT_FALSE(updater::test::is_link_itself(file));
        EXPECT_EQ(read_file_bytes(file), *made + "\n");
    }
}

// Opened without waiting for a writer: a FIFO at the name would otherwise
// block the check for ever.
TEST_F(InstallId, AFifoAtTheNameIsReplaced) {
    fs::create_directories(folder);
    if (!tarvik::test::make_fifo(file))
        GTEST_SKIP() << "no FIFOs here (Windows)";
    std::string error;
    const std::optional<std::string> made = id(error);
    ASSERT_TRUE(made) << error;
    // The id could only be stored by putting a regular file in the FIFO's place.
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(read_file_bytes(file), *made + "\n");
}

// Another user's file is not this install's id, whatever it holds, and is
// left as it is (os::replace_record): no id then.
TEST_F(InstallId, AFileOfAnotherUserIsNeitherTakenNorReplaced) {
    fs::create_directories(folder);
    // The id is well formed, so only the owner of the file can be the reason to turn it down.
    const std::string foreign_id = "0123456789abcdef0123456789abcdef\n";
    write_file_bytes(file, foreign_id);
    if (!updater::test::give_to_another_user(file))
        GTEST_SKIP() << "giving a file to another user needs root (POSIX)";
    std::string error;
    EXPECT_EQ(id(error), std::nullopt);
    EXPECT_NE(error.find("installId.txt"), std::string::npos) << error;
    EXPECT_EQ(read_file_bytes(file), foreign_id);
}

TEST_F(InstallId, ADirectoryAtTheNameIsAnError) {
    // A file cannot be renamed over a directory, so the new id cannot be stored and none may be
    // returned.
    updater::test::put_directory_at(file);
    std::string error;
    EXPECT_FALSE(id(error));
    EXPECT_NE(error.find("installId.txt"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"installId.txt"})
        << "the temporary of the failed write was left behind";
}

TEST_F(InstallId, AFolderThatCannotBeMadeIsAnError) {
    // A regular file stands where a parent folder is needed, so the call must fail while making
    // the folder, before any id is written, and leave that file as it was.
    write_file_bytes(temp.path() / "a file", "not a folder");
    std::string error;
    EXPECT_FALSE(id_in(temp.path() / "a file" / "state", error));
    EXPECT_NE(error.find("cannot make the folder"), std::string::npos) << error;
    EXPECT_EQ(read_file_bytes(temp.path() / "a file"), "not a folder");
}

} // namespace
} // namespace tarvik::launcher
