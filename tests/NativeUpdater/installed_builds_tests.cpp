// The high-water mark of signed installs (installed_builds.h) on real files:
// one record per launcher path, a lost or spoilt record only forgets, a link
// at the record's name is never followed, and a record is replaced whole.
#include "installed_builds.h"
#include "test_platform.h"
#include "test_support.h"
#include "updater_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <thread>
#include <type_traits>

namespace tarvik::updater::test {
namespace {

namespace fs = std::filesystem;
using tarvik::test::read_file_bytes;
using tarvik::test::write_file_bytes;

constexpr bool windows_build = std::is_same_v<native_string_t, std::wstring>;

class InstalledBuilds : public tarvik::test::TempDirTest {
protected:
    fs::path folder = temp.path() / "app data";
    installed_builds marks{filesystem::parse_native(folder.u8string())};
    native_string_t launcher = native_path(temp.path() / "Velmora Launcher" / "launcher.exe");
    native_string_t other = native_path(temp.path() / "Other Place" / "launcher.exe");

    fs::path record_of(const native_string_t& current) const {
        return fs::path(marks.record_file(current));
    }
    std::string record_text(const native_string_t& current, const std::string& build) const {
        return "build=" + build + "\npath=" + U(current) + "\n";
    }
};

TEST_F(InstalledBuilds, KeepsTheNewestRecordedBuildOfEachPath) {
    EXPECT_EQ(marks.newest(launcher), std::nullopt) << "nothing recorded yet";
    ASSERT_TRUE(marks.record(launcher, 230));
    EXPECT_EQ(marks.newest(launcher), 230u);
    EXPECT_EQ(marks.newest(other), std::nullopt) << "another path has a record of its own";

    ASSERT_TRUE(marks.record(other, 7));
    ASSERT_TRUE(marks.record(launcher, 18446744073709551615u));
    EXPECT_EQ(marks.newest(launcher), 18446744073709551615u);
    EXPECT_EQ(marks.newest(other), 7u);
    // A new object on the same folder reads what the last one wrote.
    EXPECT_EQ(installed_builds(filesystem::parse_native(folder.u8string())).newest(other), 7u);

    std::vector<std::string> records = {installed_builds::record_name(launcher),
                                        installed_builds::record_name(other)};
    std::sort(records.begin(), records.end());
    EXPECT_EQ(names_in(folder), records) << "only the two records, no temporary left";
    EXPECT_EQ(read_file_bytes(record_of(launcher)), record_text(launcher, "18446744073709551615"));
}

TEST_F(InstalledBuilds, PathsAreTakenAsGiven) {
    // The record is per path as the updater is given it: no two spellings
    // share one, so the launcher must hand over the path the updater gets.
    const native_string_t with_slash = launcher + N("/");
    const native_string_t other_case = N(U(launcher).substr(0, U(launcher).size() - 3) + "EXE");
    ASSERT_TRUE(marks.record(launcher, 3));
    for (const native_string_t& spelling : {with_slash, other_case}) {
        EXPECT_NE(installed_builds::record_name(spelling), installed_builds::record_name(launcher));
        EXPECT_EQ(marks.newest(spelling), std::nullopt) << U(spelling);
    }
}

// The name is the interface between updater versions: if it changed, every
// player's mark would be forgotten after an update of the updater.
TEST_F(InstalledBuilds, RecordNamesAreTheHashOfTheNativePath) {
    EXPECT_TRUE(std::regex_match(installed_builds::record_name(launcher),
                                 std::regex("installedBuild-[0-9a-f]{16}\\.txt")));
    // BLAKE2b, 8-byte digest, of the UTF-8 bytes (POSIX) or UTF-16LE units
    // (Windows): python3 -c "import hashlib; print(hashlib.blake2b(
    //   b'/home/player/Velmora Launcher/launcher', digest_size=8).hexdigest())"
    if (windows_build) {
        EXPECT_EQ(installed_builds::record_name(N("C:\\Games\\Velmora Launcher\\launcher.exe")),
                  "installedBuild-4dad4b72890053fc.txt");
    } else {
        EXPECT_EQ(installed_builds::record_name(N("/home/player/Velmora Launcher/launcher")),
                  "installedBuild-473aeb77b846c833.txt");
    }
}

TEST_F(InstalledBuilds, MakesTheMissingFoldersPrivately) {
    const fs::path deep = temp.path() / "a" / "b" / ".velmora_caverns";
    const installed_builds deep_marks(filesystem::parse_native(deep.u8string()));
    ASSERT_TRUE(deep_marks.record(launcher, 12));
    EXPECT_EQ(deep_marks.newest(launcher), 12u);
    if (windows_build)
        return;
    EXPECT_EQ(fs::status(deep).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(fs::path(deep_marks.record_file(launcher))).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(InstalledBuilds, AFolderThatCannotBeMadeFailsTheRecordOnly) {
    write_file_bytes(temp.path() / "a file", "not a folder");
    const installed_builds blocked(filesystem::parse_native((temp.path() / "a file").u8string()));
    EXPECT_FALSE(blocked.record(launcher, 5));
    EXPECT_EQ(blocked.newest(launcher), std::nullopt);
    EXPECT_EQ(read_file_bytes(temp.path() / "a file"), "not a folder");
}

// Whatever is at the record's name that is not a record written for this
// path forgets the mark; the next record replaces it.
struct spoilt_case {
    const char* name;
    // The file's text, given the UTF-8 forms of this path and another one.
    std::function<std::string(const std::string& path, const std::string& other_path)> text;
};

void PrintTo(const spoilt_case& c, std::ostream* os) {
    *os << c.name;
}

std::string text_of(const std::string& path, const std::string& build) {
    return "build=" + build + "\npath=" + path + "\n";
}

const spoilt_case spoilt_cases[] = {
    {"Empty", [](auto&, auto&) { return std::string(); }},
    {"Truncated", [](auto&, auto&) { return std::string("build=23"); }},
    {"NoPathLine", [](auto&, auto&) { return std::string("build=230\n"); }},
    {"NoFinalLineEnd",
     [](const std::string& path, auto&) {
         std::string text = text_of(path, "230");
         text.pop_back();
         return text;
     }},
    {"NotANumber", [](const std::string& path, auto&) { return text_of(path, "23x"); }},
    {"LeadingZeros", [](const std::string& path, auto&) { return text_of(path, "0230"); }},
    {"BeyondSixtyFourBits",
     [](const std::string& path, auto&) { return text_of(path, "18446744073709551616"); }},
    {"EmptyNumber", [](const std::string& path, auto&) { return text_of(path, ""); }},
    {"ASign", [](const std::string& path, auto&) { return text_of(path, "+230"); }},
    // What a hash collision would look like: another path's record under
    // this path's name.
    {"AnotherPathsRecord",
     [](auto&, const std::string& other_path) { return text_of(other_path, "99"); }},
    {"LargerThanAnyRecord",
     [](const std::string& path, auto&) {
         return text_of(path, "230") + std::string(64 * 1024, 'x');
     }},
    {"CarriageReturns",
     [](const std::string& path, auto&) { return "build=230\r\npath=" + path + "\r\n"; }},
};

class SpoiltRecord : public InstalledBuilds, public ::testing::WithParamInterface<spoilt_case> {};

TEST_P(SpoiltRecord, OnlyForgetsTheMarkAndIsReplacedByTheNextRecord) {
    fs::create_directories(folder);
    write_file_bytes(record_of(launcher), GetParam().text(U(launcher), U(other)));
    EXPECT_EQ(marks.newest(launcher), std::nullopt);
    ASSERT_TRUE(marks.record(launcher, 231));
    EXPECT_EQ(marks.newest(launcher), 231u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SpoiltRecord, ::testing::ValuesIn(spoilt_cases),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(InstalledBuilds, APathWithALineBreakReadsBack) {
    if (windows_build)
        GTEST_SKIP() << "Windows file names hold no line breaks";
    const native_string_t odd = N(U(launcher) + "\nbuild=1");
    ASSERT_TRUE(marks.record(odd, 40));
    EXPECT_EQ(marks.newest(odd), 40u);
    EXPECT_EQ(marks.newest(launcher), std::nullopt);
}

TEST_F(InstalledBuilds, ADirectoryAtTheRecordsNameIsLeftAlone) {
    put_directory_at(record_of(launcher));
    EXPECT_EQ(marks.newest(launcher), std::nullopt);
    EXPECT_FALSE(marks.record(launcher, 5));
    EXPECT_TRUE(fs::is_directory(record_of(launcher)));
    EXPECT_EQ(names_in(folder), std::vector<std::string>{installed_builds::record_name(launcher)})
        << "the temporary of the failed record was left behind";
}

// A link at the record's name (put there by anything that can write the
// folder) must neither lend the mark its target's content nor let a record
// write through it to the target.
TEST_F(InstalledBuilds, ALinkAtTheRecordsNameIsNeverFollowed) {
    fs::create_directories(folder);
    const fs::path target = temp.path() / "elsewhere.txt";
    const std::string target_text = record_text(launcher, "999");
    write_file_bytes(target, target_text);
    const std::string why_not = make_symbolic_link(target, record_of(launcher));
    if (!why_not.empty())
        GTEST_SKIP() << "cannot make a symbolic link here: " << why_not;
    if (!is_link_itself(record_of(launcher)))
        GTEST_SKIP() << "the link does not show as a link or reparse point here (Wine makes a "
                        "Unix symlink, which Win32 calls see through)";

    EXPECT_EQ(marks.newest(launcher), std::nullopt) << "the link was read";
    const bool recorded = marks.record(launcher, 5);
    EXPECT_EQ(read_file_bytes(target), target_text) << "the record was written through the link";
    if (windows_build) {
        // A reparse point refuses the record.
        EXPECT_FALSE(recorded);
        EXPECT_TRUE(is_link_itself(record_of(launcher)));
    } else {
        // rename(2) replaces the link itself.
        EXPECT_TRUE(recorded);
        EXPECT_FALSE(is_link_itself(record_of(launcher)));
        EXPECT_EQ(marks.newest(launcher), 5u);
    }
}

// A reader that comes while records are replaced sees the old record or the
// new one, never a part or none: the record is written beside and renamed
// over, not rewritten in place.
TEST_F(InstalledBuilds, AReaderSeesTheOldRecordOrTheNewNeverAPart) {
    // Numbers of different lengths, so that a record read half-written
    // would show.
    // Fewer on Windows, where a replace that meets the reader waits a little
    // before it tries again.
    const std::uint64_t count = windows_build ? 40 : 400;
    std::vector<std::uint64_t> builds;
    for (std::uint64_t i = 1; i <= count; ++i)
        builds.push_back(i % 2 ? i : i * 1000000000000u);
    const std::set<std::uint64_t> recorded(builds.begin(), builds.end());
    ASSERT_TRUE(marks.record(launcher, builds.front()));

    std::atomic<bool> done{false};
    std::vector<std::uint64_t> unexpected;
    int missing = 0;
    int reads = 0;
    std::thread reader([&] {
        while (!done) {
            const std::optional<std::uint64_t> seen = marks.newest(launcher);
            ++reads;
            if (!seen)
                ++missing;
            else if (recorded.count(*seen) == 0)
                unexpected.push_back(*seen);
        }
    });
    int failed_records = 0;
    for (const std::uint64_t build : builds) {
        if (!marks.record(launcher, build))
            ++failed_records;
    }
    done = true;
    reader.join();

    if (!windows_build) {
        EXPECT_EQ(failed_records, 0);
    }
    // Windows (Wine at least) refuses to replace a file another handle has
    // open, even one that shares deletes; such a record fails whole and the
    // old one stays, as the reads above show.
    EXPECT_EQ(missing, 0) << "of " << reads << " reads while records were replaced";
    EXPECT_TRUE(unexpected.empty())
        << "read a build that was never recorded: " << unexpected.front();
    ASSERT_TRUE(marks.record(launcher, 77));
    EXPECT_EQ(marks.newest(launcher), 77u);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{installed_builds::record_name(launcher)})
        << "a temporary was left behind";
}

} // namespace
} // namespace tarvik::updater::test
