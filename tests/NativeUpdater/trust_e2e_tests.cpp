// The real NativeUpdater binaries installing only the intended launcher, and
// only one that starts:
//   - a signed release names its product and build, and the updater with
//     the test key built in refuses another product's, an unnamed one and a
//     build no newer than the newest it installed at that path;
//   - what is installed is the file that was verified, whatever is put at
//     the download's name afterwards;
//   - a new launcher that cannot be started is rolled back, and the backup
//     goes only once the new launcher has started;
//   - a lone backup left by an interrupted run is moved back only when it is
//     a launcher: a program of this user.
#include "build/build_info.h"
#include "executable_images.h"
#include "test_platform.h"
#include "test_support.h"
#include "updater_process_support.h"
#include "updater_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

namespace tarvik::updater::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarvik::test::read_file_bytes;
using tarvik::test::write_file_bytes;

// Only stops a broken run from hanging the suite.
constexpr auto hang_guard = 120s;

constexpr const char* no_minisign = "minisign was not found when the build was configured";

// The build's signatures of the test launcher's v2, each with its own
// trusted comment (tests/NativeUpdater/CMakeLists.txt): builds 1, 2 and 3 of
// this product, build 9 of other_product, "build=2" without a product,
// this product without a build, and "build=2 build=3".
constexpr const char* signed_build_1 = "launcher-v2.build1.minisig";
constexpr const char* signed_build_2 = "launcher-v2.build2.minisig";
constexpr const char* signed_build_3 = "launcher-v2.build3.minisig";
constexpr const char* signed_for_another_product = "launcher-v2.other-product.minisig";
constexpr const char* signed_without_product = "launcher-v2.no-product.minisig";
constexpr const char* signed_without_build = "launcher-v2.no-build.minisig";
constexpr const char* signed_with_two_builds = "launcher-v2.duplicate-build.minisig";

std::string product_id() {
    return build_info().product_id;
}

class TrustEndToEnd : public DownloadCheckEndToEnd {
public:
    // A signed update of v2 with `signature` that must go through: v2
    // installed, started with "--foo", nothing beside it. The launcher's
    // record is removed afterwards, ready for the next run.
    void install_for_real(const char* signature) {
        ASSERT_TRUE(use_signed_download(signature));
        const auto code = update_with(key_updater_program());
        ASSERT_TRUE(code.has_value()) << "the updater did not finish";
        EXPECT_EQ(*code, 0);
        expect_installed_and_started(v2);
        fs::remove(record);
    }

    void expect_installed_and_started(const std::string& bytes) {
        EXPECT_TRUE(read_file_bytes(current) == bytes)
            << "the installed launcher is not the new one";
        EXPECT_EQ(names_in(current.parent_path()),
                  std::vector<std::string>{current.filename().string()})
            << "a backup or a partial file was left";
        ASSERT_TRUE(wait_for_file(record, hang_guard)) << "the new launcher was not started";
        EXPECT_EQ(split_record(recorded_arguments()), std::vector<std::string>{"--foo"});
        const auto lines = log();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().text, "Update succeeded!");
    }

    // The old launcher back after a rollback, started with "--skipUpdate".
    void expect_rolled_back() {
        EXPECT_TRUE(holds_v1()) << "the old launcher is not back";
        EXPECT_EQ(names_in(current.parent_path()),
                  std::vector<std::string>{current.filename().string()})
            << "a backup or a partial file was left";
        ASSERT_TRUE(wait_for_file(record, hang_guard)) << "the old launcher was not started";
        EXPECT_EQ(split_record(recorded_arguments()),
                  (std::vector<std::string>{"--foo", "--skipUpdate"}));
        const auto lines = log();
        EXPECT_TRUE(
            has(lines, "Info", "Restored " + u(backup) + " to " + u(current) + " successfully."));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().text, "Update failed!");
    }

    static bool has(const std::vector<log_entry>& lines, const std::string& level,
                    const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const log_entry& e) { return e.level == level && e.text == text; });
    }

    std::string verified_line() const {
        return "Verified the signature of " + u(download) + " (" + u(signature_of_download()) +
               ") with key 61273B0AF662E0D9."; // keys/test_update.pub
    }

    fs::path ready = temp.path() / "ready";
    fs::path release = temp.path() / "release";
};

// ---- what a signed release names ----------------------------------------------

struct ReleaseCase {
    const char* name;
    // Installed for real first, so that its build is the newest recorded;
    // null: nothing recorded.
    const char* installed_first;
    const char* offered;
    // What the refusal says of the file; empty: the release is installed.
    std::function<std::string()> reason;
};

void PrintTo(const ReleaseCase& c, std::ostream* os) {
    *os << c.name;
}

std::string not_newer(const std::string& offered, const std::string& newest) {
    return "is signed as build " + offered + ", not newer than build " + newest +
           ", the newest installed here";
}

// What a refusal for what a release names says of the builds.
std::string builds(const std::string& signed_build) {
    return " (signed build: " + signed_build + "; newest build installed here: none recorded)";
}

const ReleaseCase release_cases[] = {
    {"ANewerBuildOverNothingRecorded", nullptr, signed_build_3, [] { return std::string(); }},
    {"AReplayedOlderBuild", signed_build_3, signed_build_2, [] { return not_newer("2", "3"); }},
    {"AMuchOlderBuild", signed_build_3, signed_build_1, [] { return not_newer("1", "3"); }},
    {"TheSameBuildAgain", signed_build_3, signed_build_3, [] { return not_newer("3", "3"); }},
    {"AnotherProduct", nullptr, signed_for_another_product,
     [] {
         return "is signed as a release of other_product, not of " + product_id() + builds("9");
     }},
    {"NoProductToken", nullptr, signed_without_product,
     [] {
         return "has a signature that names no product: its trusted comment has no product= "
                "token" +
                builds("2");
     }},
    {"NoBuildToken", nullptr, signed_without_build,
     [] {
         return "has a signature that names no build: its trusted comment has no build= token" +
                builds("none");
     }},
    // Which of the two a reader takes would depend on the reader.
    {"TwoBuildTokens", nullptr, signed_with_two_builds,
     [] {
         return std::string("has a signature whose trusted comment is malformed: build= appears "
                            "twice (build=2 and build=3) (newest build installed here: none "
                            "recorded)");
     }},
};

class SignedRelease : public TrustEndToEnd, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(SignedRelease, IsInstalledOnlyWhenItNamesThisProductAndANewerBuild) {
    const ReleaseCase& c = GetParam();
    if (signed_launcher_dir().empty())
        GTEST_SKIP() << no_minisign;
    std::string installed = v1;
    if (c.installed_first) {
        install_for_real(c.installed_first);
        if (HasFatalFailure())
            return;
        installed = v2;
    }
    ASSERT_TRUE(use_signed_download(c.offered));

    const auto code = update_with(key_updater_program());
    ASSERT_TRUE(code.has_value()) << "the updater did not finish";
    EXPECT_EQ(*code, 0);
    const std::string reason = c.reason();
    if (reason.empty()) {
        expect_installed_and_started(v2);
        EXPECT_TRUE(has(log(), "Info", verified_line())) << "no line: " << verified_line();
    } else {
        expect_refused_and_old_launcher_started(" " + reason + ". Nothing was changed.", installed);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SignedRelease, ::testing::ValuesIn(release_cases),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// ---- the verified file, and no other ------------------------------------------

// Between the check and the install the download's name is given another
// program (the signed v2 with bytes of its own added; its signature stays):
// the verified bytes are installed or nothing is, never the replacement.
// The running launcher keeps the back-up retrying, so the replacement lands
// after the check and before the install.
//
// Windows: the updater holds the download open without sharing writes,
// deletes or renames, so the replacement fails and the verified v2 goes in.
// POSIX: a rename cannot be stopped; the updater finds the file at the name
// is no longer the one it checked and rolls back.
TEST_F(TrustEndToEnd, ADownloadReplacedAfterItsCheckIsNeverInstalled) {
    if (!use_signed_download(signed_build_3))
        GTEST_SKIP() << no_minisign;
    const std::string replacement = v2 + "put at the download's name after the check";
    const fs::path staged = download.parent_path() / "replacement";
    write_launcher_file(staged, replacement);

    auto launcher = start_holding_launcher(current, ready, release, hang_guard);
    ASSERT_TRUE(launcher);
    auto updater = start_child(key_updater_program(), update_args(current, download, {"--foo"}),
                               temp.path() / "stderr");
    ASSERT_TRUE(updater);
    const bool verified = wait_for_log_line(log_file, verified_line(), hang_guard);
    std::error_code replace_error;
    if (verified)
        fs::rename(staged, download, replace_error);
    write_file_bytes(release, "go");
    EXPECT_EQ(launcher->wait(hang_guard), 0);
    const auto code = updater->wait(hang_guard);
    ASSERT_TRUE(verified) << "no line: " << verified_line();
    ASSERT_TRUE(code.has_value()) << "the updater did not finish";
    EXPECT_EQ(*code, 0);

    EXPECT_FALSE(read_file_bytes(current) == replacement) << "the replacement was installed";
    if (is_windows()) {
        EXPECT_TRUE(replace_error) << "the download was replaced while the updater held it";
    }
    if (replace_error) {
        expect_installed_and_started(v2);
        return;
    }
    expect_rolled_back();
    const auto lines = log();
    const std::string notice =
        "The new file " + u(download) + " is no longer the file that was checked, error code ";
    const auto line = std::find_if(lines.begin(), lines.end(), [&](const log_entry& e) {
        return e.text.rfind(notice, 0) == 0;
    });
    ASSERT_NE(line, lines.end()) << "no line: " << notice << "<n>.";
    EXPECT_EQ(line->level, "Error");
    const std::string code_text = line->text.substr(notice.size());
    EXPECT_TRUE(code_text.size() > 1 && code_text.back() == '.' &&
                std::all_of(code_text.begin(), code_text.end() - 1,
                            [](char ch) { return ch >= '0' && ch <= '9'; }))
        << line->text;
}

// ---- only a launcher that starts stays --------------------------------------

// A patch of the test launcher's own bytes into a new launcher that passes
// the download check but cannot be started; the reason to skip, or "".
using unstartable_maker = std::function<std::string(const std::string& v2, std::string& out)>;

struct UnstartableCase {
    const char* name;
    bool windows; // the platform the case is made for
    unstartable_maker make;
    // The error the start gives: errno, or the Win32 code.
    std::int32_t error;
};

void PrintTo(const UnstartableCase& c, std::ostream* os) {
    *os << c.name;
}

std::uint64_t read_le(const std::string& bytes, std::size_t at, int size) {
    std::uint64_t v = 0;
    for (int i = 0; i < size; ++i)
        v |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return v;
}

void write_le32(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// The offset of a PE image's optional header.
std::size_t optional_header(const std::string& image) {
    return read_le(image, 0x3c, 4) + 4 + 20;
}

// The program interpreter the ELF file asks for (PT_INTERP), renamed to a
// path of the same length that does not exist.
std::string elf_with_a_missing_interpreter(const std::string& v2, std::string& out) {
    const std::uint64_t phoff = read_le(v2, 0x20, 8);
    const std::uint64_t phentsize = read_le(v2, 0x36, 2);
    const std::uint64_t phnum = read_le(v2, 0x38, 2);
    for (std::uint64_t i = 0; i < phnum; ++i) {
        const std::size_t ph = static_cast<std::size_t>(phoff + i * phentsize);
        if (read_le(v2, ph, 4) != 3) // PT_INTERP
            continue;
        const auto at = static_cast<std::size_t>(read_le(v2, ph + 8, 8));
        const std::size_t length = std::strlen(v2.c_str() + at);
        const std::string missing = "/nonexistent-interpreter";
        if (length < 2)
            return "the test launcher's interpreter path is too short to rename";
        out = v2;
        for (std::size_t k = 0; k < length; ++k)
            out[at + k] = k < missing.size() ? missing[k] : 'x';
        return "";
    }
    return "the test launcher is linked statically: it names no interpreter";
}

constexpr std::int32_t error_bad_exe_format = 193; // ERROR_BAD_EXE_FORMAT

const UnstartableCase unstartable_cases[] = {
    // Its ELF header whole, its program headers gone.
    {"ElfCutAfterItsHeader", false,
     [](const std::string& v2, std::string& out) {
         out = v2.substr(0, 64);
         return std::string();
     },
     ENOEXEC},
    {"ScriptWhoseInterpreterIsMissing", false,
     [](const std::string&, std::string& out) {
         out = "#!/nonexistent/interpreter\n";
         return std::string();
     },
     ENOENT},
    {"ElfWhoseInterpreterIsMissing", false, elf_with_a_missing_interpreter, ENOENT},
    // Its headers whole (the check reads no further), its sections gone.
    {"PeCutAfterItsHeaders", true,
     [](const std::string& v2, std::string& out) {
         const std::uint64_t size_of_headers = read_le(v2, optional_header(v2) + 60, 4);
         out = v2.substr(0, static_cast<std::size_t>(size_of_headers));
         return std::string();
     },
     error_bad_exe_format},
    {"PeWithoutAnImageSize", true,
     [](const std::string& v2, std::string& out) {
         out = v2;
         write_le32(out, optional_header(out) + 56, 0); // SizeOfImage
         return std::string();
     },
     error_bad_exe_format},
};

class UnstartableLauncher : public TrustEndToEnd,
                            public ::testing::WithParamInterface<UnstartableCase> {
public:
    // Skipped before waiting for a turn.
    void SetUp() override {
        if (GetParam().windows != is_windows())
            GTEST_SKIP() << "a case of the " << (GetParam().windows ? "Windows" : "POSIX")
                         << " build";
        TrustEndToEnd::SetUp();
    }
};

TEST_P(UnstartableLauncher, IsRolledBackAndTheOldOneStarted) {
    const UnstartableCase& c = GetParam();
    std::string bytes;
    const std::string why_not = c.make(v2, bytes);
    if (!why_not.empty())
        GTEST_SKIP() << why_not;
    write_launcher_file(download, bytes);

    const auto code = update_with(updater_program());
    ASSERT_TRUE(code.has_value()) << "the updater did not finish";
    EXPECT_EQ(*code, 0);
    expect_rolled_back();
    const auto lines = log();
    EXPECT_TRUE(has(lines, "Error",
                    "Could not start the new launcher " + u(current) + ", error code " +
                        std::to_string(c.error) + ". Going to attempt a rollback."))
        << "no line: Could not start the new launcher " << u(current) << ", error code " << c.error
        << ". Going to attempt a rollback.";
}

INSTANTIATE_TEST_SUITE_P(Table, UnstartableLauncher, ::testing::ValuesIn(unstartable_cases),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// The backup is the player's launcher until the new one has started: a
// successful run goes from the install through the relaunch (which logs
// nothing when it works) to the backup's removal and the verdict. That the
// backup is still there when the start is tried is what the rollbacks above
// show.
TEST_F(TrustEndToEnd, TheBackupGoesOnlyOnceTheNewLauncherHasStarted) {
    const auto code = update_with(updater_program());
    ASSERT_TRUE(code.has_value()) << "the updater did not finish";
    EXPECT_EQ(*code, 0);
    expect_installed_and_started(v2);
    std::vector<std::string> last;
    const auto lines = log();
    for (std::size_t i = lines.size() >= 4 ? lines.size() - 4 : 0; i < lines.size(); ++i)
        last.push_back(lines[i].text);
    EXPECT_EQ(last, (std::vector<std::string>{
                        "Moved " + u(download) + " to " + u(current) + " successfully.",
                        "Removing backup file " + u(backup),
                        "Removed backup " + u(backup) + " successfully.", "Update succeeded!"}));
}

// ---- what an interrupted run left at the backup name ------------------------

// The launcher is missing and a file of this user that is a program lies at
// its backup name: it is moved back, and the update goes on over it.
TEST_F(TrustEndToEnd, ALoneBackupThatIsALauncherIsMovedBackAndUpdated) {
    fs::rename(current, backup);
    const auto code = update_with(updater_program());
    ASSERT_TRUE(code.has_value()) << "the updater did not finish";
    EXPECT_EQ(*code, 0);
    expect_installed_and_started(v2);
    const auto lines = log();
    EXPECT_TRUE(has(lines, "Warning",
                    "The launcher " + u(current) + " is missing and its backup " + u(backup) +
                        " is left from an interrupted update; moving the backup back."));
    EXPECT_TRUE(
        has(lines, "Info", "Restored " + u(backup) + " to " + u(current) + " successfully."));
}

struct LoneBackupCase {
    const char* name;
    // Puts the file at the backup name; the reason to skip, or "".
    std::function<std::string(TrustEndToEnd&)> prepare;
    // Why it is not moved back, as the log line says it, on POSIX and on
    // Windows.
    const char* posix_reason;
    const char* windows_reason;
};

void PrintTo(const LoneBackupCase& c, std::ostream* os) {
    *os << c.name;
}

const char* const not_elf = "is neither an ELF executable nor a script starting with \"#!\"";

const LoneBackupCase lone_backup_cases[] = {
    {"TextWithTheExecuteBit",
     [](TrustEndToEnd& t) {
         write_launcher_file(t.backup, "launcher notes: ask support before deleting\n");
         return std::string();
     },
     not_elf, "is not a Windows executable (no \"MZ\" header)"},
    {"AWindowsDll",
     [](TrustEndToEnd& t) {
         pe_fields dll;
         dll.characteristics = 0x2022; // DLL | EXECUTABLE_IMAGE | LARGE_ADDRESS_AWARE
         write_launcher_file(t.backup, pe_image(dll));
         return std::string();
     },
     not_elf, "is a DLL, not a program"},
    {"ALauncherWithoutTheExecuteBit",
     [](TrustEndToEnd& t) {
         if (is_windows())
             return std::string("Windows files have no execute bit");
         write_file_bytes(t.backup, t.v1);
         fs::permissions(t.backup, fs::perms(0644), fs::perm_options::replace);
         return std::string();
     },
     "is not executable by its owner (mode 0644)", ""},
    {"AnotherUsersLauncher",
     [](TrustEndToEnd& t) {
         write_launcher_file(t.backup, t.v1);
         return give_to_another_user(t.backup)
                    ? std::string()
                    : std::string("making a file of another user needs root (chown to 65534)");
     },
     "does not belong to this user", "does not belong to this user"},
};

// Under Wine the download page goes to the tests' browser (the ctest
// fixture wine_browser), which records it.
class LoneBackup : public TrustEndToEnd, public ::testing::WithParamInterface<LoneBackupCase> {};

// Whatever is moved back is started, so anything but a launcher of this
// user stays where it is, byte for byte, and the run ends as one that has
// no launcher left: the download page.
TEST_P(LoneBackup, ThatIsNoLauncherOfThisUserIsLeftWhereItIs) {
    const LoneBackupCase& c = GetParam();
    fs::remove(current);
    const std::string why_not = c.prepare(*this);
    if (!why_not.empty())
        GTEST_SKIP() << why_not;
    const std::string reason = is_windows() ? c.windows_reason : c.posix_reason;
    const std::string at_backup = read_file_bytes(backup);
    const fs::path opened = temp.path() / "opened-url";
    record_opened_pages(temp.path() / "browser", opened);

    const auto code = update_with(updater_program());
    ASSERT_TRUE(code.has_value()) << "the updater did not finish";
    EXPECT_EQ(*code, 1);
    ASSERT_TRUE(wait_for_file(opened, hang_guard)) << "the download page was not opened";
    EXPECT_EQ(read_file_bytes(opened), build_info().download_page_url);

    EXPECT_EQ(names_in(current.parent_path()),
              std::vector<std::string>{backup.filename().string()});
    EXPECT_TRUE(read_file_bytes(backup) == at_backup) << "the file at the backup name changed";
    EXPECT_TRUE(read_file_bytes(download) == v2) << "the download changed";
    EXPECT_FALSE(fs::exists(record)) << "something was started";
    const auto lines = log();
    EXPECT_TRUE(has(lines, "Error",
                    "The launcher " + u(current) + " is missing and " + u(backup) + " " + reason +
                        ", so it is not moved back; it is left where it is."))
        << "no line naming: " << reason;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().text, "Update failed completely and the launcher is unrecoverable!");
}

INSTANTIATE_TEST_SUITE_P(Table, LoneBackup, ::testing::ValuesIn(lone_backup_cases),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

} // namespace
} // namespace tarvik::updater::test
