// The real NativeUpdater binary against downloads it must refuse, and the
// one signed download it must install. Every refusal leaves the installed
// launcher byte for byte as it was, no backup and no partial file, and
// starts the old launcher (the real test launcher) with "--skipUpdate".
//
// The signed runs use NativeUpdaterTestKey, the updater with the committed
// test key built in; the build signs the test launcher's v2 with Debian's
// minisign (tests/NativeUpdater/CMakeLists.txt).
#include "NativeUpdater.h"
#include "download_refusals.h"
#include "executable_images.h"
#include "test_platform.h"
#include "test_support.h"
#include "updater_process_support.h"
#include "updater_test_support.h"

#include "build/build_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

namespace tarvik::updater::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarvik::test::read_file_bytes;
using tarvik::test::write_file_bytes;

// Only stops a broken run from hanging the suite.
constexpr auto hang_guard = 120s;

// The offset of the PE header's COFF fields in a PE image.
std::size_t coff_offset(const std::string& image) {
    std::uint32_t e_lfanew = 0;
    for (int i = 0; i < 4; ++i)
        e_lfanew |= static_cast<std::uint32_t>(static_cast<unsigned char>(image[0x3c + i]))
                    << (8 * i);
    return e_lfanew + 4;
}

void put16(std::string& s, std::size_t at, std::uint16_t v) {
    s[at] = static_cast<char>(v & 0xff);
    s[at + 1] = static_cast<char>(v >> 8);
}

// ---- downloads that are no launcher -----------------------------------------

struct RefusedCase {
    const char* name;
    // Turns the fixture's good download into the case; a reason to skip, or
    // "" when the case is there.
    std::function<std::string(DownloadCheckEndToEnd&)> prepare;
    // What the refusal says about the file, per platform; none: the case
    // does not exist there.
    std::optional<std::string> posix_reason;
    std::optional<std::string> windows_reason;
    bool signed_updater = false;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

std::string replace_download(DownloadCheckEndToEnd& t) {
    fs::remove(t.download);
    return "";
}

// The test launcher's own bytes, changed where a header field says what
// kind of program it is.
std::string derived_from_the_test_launcher(DownloadCheckEndToEnd& t,
                                           const std::function<void(std::string&)>& change) {
    std::string bytes = t.v2;
    change(bytes);
    write_launcher_file(t.download, bytes);
    return "";
}

std::string flip_in_line(DownloadCheckEndToEnd& t, int line_number) {
    std::string text = read_file_bytes(t.signature_of_download());
    std::size_t start = 0;
    for (int i = 0; i < line_number; ++i)
        start = text.find('\n', start) + 1;
    // A base64 character that stays base64: the decoded bytes change.
    char& c = text[start + 10];
    c = c == 'A' ? 'B' : 'A';
    write_file_bytes(t.signature_of_download(), text);
    return "";
}

constexpr const char* no_minisign = "minisign was not found when the build was configured";

const RefusedCase refused_cases[] = {
    {"Fifo",
     [](DownloadCheckEndToEnd& t) {
         replace_download(t);
         return make_fifo(t.download) ? "" : "no FIFOs on this platform";
     },
     refusal::not_a_regular_file("a FIFO"), std::nullopt},
    {"Socket",
     [](DownloadCheckEndToEnd& t) -> std::string {
         replace_download(t);
         static std::unique_ptr<file_blocker> socket;
         socket = make_socket(t.download);
         return socket ? "" : "no Unix sockets on this platform, or the path is too long";
     },
     refusal::not_a_regular_file("a socket"), std::nullopt},
    {"SymlinkToDevNull",
     [](DownloadCheckEndToEnd& t) -> std::string {
         replace_download(t);
         std::error_code ec;
         fs::create_symlink("/dev/null", t.download, ec);
         return ec ? "cannot make a symbolic link: " + ec.message() : "";
     },
     refusal::not_a_regular_file("a symbolic link"), std::nullopt},
    {"RelativeSymlinkToALauncher",
     [](DownloadCheckEndToEnd& t) -> std::string {
         write_launcher_file(t.download.parent_path() / "real-launcher", t.v2);
         replace_download(t);
         const std::string why_not = make_symbolic_link("real-launcher", t.download);
         if (!why_not.empty())
             return "cannot make a symbolic link here: " + why_not;
         if (!is_link_itself(t.download))
             return std::string("the link made here does not show as a link or reparse point "
                                "(Wine makes a Unix symlink, which Win32 calls see through)");
         return std::string();
     },
     refusal::not_a_regular_file("a symbolic link"),
     refusal::not_a_regular_file("a reparse point (a link, junction or mount point)")},
    {"SymlinkToADirectory",
     [](DownloadCheckEndToEnd& t) -> std::string {
         replace_download(t);
         const fs::path elsewhere = t.home / "elsewhere";
         put_directory_at(elsewhere);
         std::error_code ec;
         fs::create_directory_symlink(elsewhere, t.download, ec);
         return ec ? "cannot make a symbolic link: " + ec.message() : "";
     },
     refusal::not_a_regular_file("a symbolic link"), std::nullopt},
    {"Directory",
     [](DownloadCheckEndToEnd& t) {
         replace_download(t);
         put_directory_at(t.download);
         return std::string();
     },
     refusal::not_a_regular_file("a directory"), refusal::not_a_regular_file("a directory")},
    {"Missing", replace_download, "cannot be found (No such file or directory)",
     "cannot be found (error 2)"},
    {"EmptyFile",
     [](DownloadCheckEndToEnd& t) {
         write_launcher_file(t.download, "");
         return std::string();
     },
     std::string(refusal::EMPTY), std::string(refusal::EMPTY)},
    {"TextWithoutShebang",
     [](DownloadCheckEndToEnd& t) {
         write_launcher_file(t.download, "<html><body>502 Bad Gateway</body></html>\n");
         return std::string();
     },
     "is neither an ELF executable nor a script starting with \"#!\"",
     "is not a Windows executable (no \"MZ\" header)"},
    {"NoExecuteBit",
     [](DownloadCheckEndToEnd& t) {
         fs::permissions(t.download, fs::perms(0644), fs::perm_options::replace);
         return std::string();
     },
     std::string(refusal::NOT_EXECUTABLE) + "0644)", std::nullopt},
    // The test launcher itself with its header saying it is a library
    // (Windows: IMAGE_FILE_DLL) or an object file (ELF: ET_REL).
    {"LibraryOrObjectFile",
     [](DownloadCheckEndToEnd& t) {
         return derived_from_the_test_launcher(t, [](std::string& b) {
             if (is_windows()) {
                 const std::size_t coff = coff_offset(b);
                 put16(b, coff + 18,
                       static_cast<std::uint16_t>(static_cast<unsigned char>(b[coff + 18]) |
                                                  (static_cast<unsigned char>(b[coff + 19]) << 8) |
                                                  0x2000));
             } else {
                 put16(b, 16, 1);
             }
         });
     },
     "is an ELF file of type 1, not an executable (ET_EXEC or ET_DYN)", "is a DLL, not a program"},
    // The test launcher built, by its header, for another machine (on
    // Windows Itanium, which no Windows that runs this updater starts; ARM64
    // on Linux).
    {"ForeignMachine",
     [](DownloadCheckEndToEnd& t) {
         return derived_from_the_test_launcher(t, [](std::string& b) {
             if (is_windows())
                 put16(b, coff_offset(b), 0x0200);
             else
                 put16(b, 18, 183);
         });
     },
     "is built for ELF machine 183", "is built for machine 0x0200; this system starts "},
    {"Pe32OptionalHeader",
     [](DownloadCheckEndToEnd& t) {
         return derived_from_the_test_launcher(
             t, [](std::string& b) { put16(b, coff_offset(b) + 20, 0x10b); });
     },
     std::nullopt, "has no PE32+ optional header (magic 0x010b)"},

    // With a key built in: the signature beside the download.
    {"MissingSignature",
     [](DownloadCheckEndToEnd& t) { return t.use_signed_download("") ? "" : no_minisign; },
     std::string(refusal::NO_VALID_SIGNATURE), std::string(refusal::NO_VALID_SIGNATURE), true},
    {"UnsignedNonsenseSignature",
     [](DownloadCheckEndToEnd& t) -> std::string {
         if (!t.use_signed_download())
             return no_minisign;
         write_file_bytes(t.signature_of_download(), "not a signature\n");
         return "";
     },
     std::string(refusal::NO_VALID_SIGNATURE), std::string(refusal::NO_VALID_SIGNATURE), true},
    {"TruncatedSignature",
     [](DownloadCheckEndToEnd& t) -> std::string {
         if (!t.use_signed_download())
             return no_minisign;
         const std::string text = read_file_bytes(t.signature_of_download());
         write_file_bytes(t.signature_of_download(), text.substr(0, text.size() / 2));
         return "";
     },
     std::string(refusal::NO_VALID_SIGNATURE), std::string(refusal::NO_VALID_SIGNATURE), true},
    {"BadSignature",
     [](DownloadCheckEndToEnd& t) -> std::string {
         if (!t.use_signed_download())
             return no_minisign;
         return flip_in_line(t, 1);
     },
     std::string(refusal::NO_VALID_SIGNATURE), std::string(refusal::NO_VALID_SIGNATURE), true},
    // The refusal names the other key (keys/foreign.pub).
    {"ForeignKeySignature",
     [](DownloadCheckEndToEnd& t) {
         return t.use_signed_download("launcher-v2.foreign.minisig") ? "" : no_minisign;
     },
     "E88C176B9B6C61AB", "E88C176B9B6C61AB", true},
    {"ChangedTrustedComment",
     [](DownloadCheckEndToEnd& t) -> std::string {
         if (!t.use_signed_download())
             return no_minisign;
         std::string text = read_file_bytes(t.signature_of_download());
         const auto at = text.find("trusted comment: tarvik test launcher v2");
         text.insert(at + std::string("trusted comment: ").size(), "not ");
         write_file_bytes(t.signature_of_download(), text);
         return "";
     },
     std::string(refusal::NO_VALID_SIGNATURE), std::string(refusal::NO_VALID_SIGNATURE), true},
    {"TamperedDownload",
     [](DownloadCheckEndToEnd& t) -> std::string {
         if (!t.use_signed_download())
             return no_minisign;
         std::string bytes = read_file_bytes(t.download);
         bytes[bytes.size() - 3] ^= 0x20;
         write_launcher_file(t.download, bytes);
         return "";
     },
     std::string(refusal::NO_VALID_SIGNATURE), std::string(refusal::NO_VALID_SIGNATURE), true},
};

class RefusedDownload : public DownloadCheckEndToEnd,
                        public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedDownload, ChangesNothingAndStartsTheOldLauncher) {
    const RefusedCase& c = GetParam();
    const std::optional<std::string>& reason = is_windows() ? c.windows_reason : c.posix_reason;
    if (!reason)
        GTEST_SKIP() << "no such kind of file on this platform";
    const std::string why_not = c.prepare(*this);
    if (!why_not.empty())
        GTEST_SKIP() << why_not;

    const auto code = update_with(c.signed_updater ? key_updater_program() : updater_program());
    ASSERT_TRUE(code.has_value()) << "the updater did not finish";
    EXPECT_EQ(*code, 0);
    expect_refused_and_old_launcher_started(*reason);
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedDownload, ::testing::ValuesIn(refused_cases),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// ---- the signed download that is installed -----------------------------------

struct SignedCase {
    const char* name;
    const char* signature; // in the build's signed folder
};

void PrintTo(const SignedCase& c, std::ostream* os) {
    *os << c.name;
}

class SignedDownload : public DownloadCheckEndToEnd,
                       public ::testing::WithParamInterface<SignedCase> {};

TEST_P(SignedDownload, IsVerifiedInstalledAndStarted) {
    if (!use_signed_download(GetParam().signature))
        GTEST_SKIP() << no_minisign;
    const auto code = update_with(key_updater_program());
    ASSERT_TRUE(code.has_value()) << "the updater did not finish";
    EXPECT_EQ(*code, 0);

    EXPECT_TRUE(read_file_bytes(current) == v2) << "the installed launcher is not v2";
    EXPECT_EQ(names_in(current.parent_path()),
              std::vector<std::string>{current.filename().string()});
    ASSERT_TRUE(wait_for_file(record, hang_guard)) << "the new launcher was not started";
    EXPECT_EQ(split_record(recorded_arguments()), std::vector<std::string>{"--foo"});
    std::error_code error;
    EXPECT_FALSE(std::filesystem::exists(signature_of_download(), error))
        << "the consumed signature was left beside the download's old place";
    const auto lines = log();
    const std::string key_id = "61273B0AF662E0D9"; // keys/test_update.pub
    const std::string verified = "Verified the signature of " + u(download) + " (" +
                                 u(signature_of_download()) + ") with key " + key_id + ".";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const log_entry& e) { return e.text == verified; }))
        << "no line: " << verified;
    EXPECT_EQ(lines.back().text, "Update succeeded!");
}

INSTANTIATE_TEST_SUITE_P(Formats, SignedDownload,
                         ::testing::Values(SignedCase{"Prehashed", "launcher-v2.minisig"},
                                           SignedCase{"Legacy", "launcher-v2.legacy.minisig"}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// The updater without a key installs the same download without asking for
// a signature: nothing changes for a build that sets none.
TEST_F(DownloadCheckEndToEnd, WithoutAKeyNoSignatureIsAskedFor) {
    const auto code = update_with(updater_program());
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(read_file_bytes(current) == v2) << "the installed launcher is not v2";
    ASSERT_TRUE(wait_for_file(record, hang_guard));
    EXPECT_EQ(split_record(recorded_arguments()), std::vector<std::string>{"--foo"});
}

// ---- across file systems -------------------------------------------------------

// A FIFO on another file system than the launcher: refused at once, before
// the launcher moves (a copy would open it and wait for a writer for ever).
TEST_F(DownloadCheckEndToEnd, AFifoOnAnotherFileSystemIsRefusedPromptly) {
    std::string why_not;
    const auto other = OtherVolumeDir::apart_from(temp.path(), why_not);
    if (!other)
        GTEST_SKIP() << why_not;
    download = other->path() / "launcher-new";
    if (!make_fifo(download))
        GTEST_SKIP() << "no FIFOs on this platform";
    const auto code = update_with(updater_program());
    ASSERT_TRUE(code.has_value()) << "the updater hung on the FIFO";
    EXPECT_EQ(*code, 0);
    expect_refused_and_old_launcher_started(refusal::not_a_regular_file("a FIFO"));
}

// ---- a launcher that cannot start ----------------------------------------------

// A download that passes the check but cannot be executed (POSIX: its
// interpreter is missing; Windows: the PE headers the check reads over bytes
// that are no program) over an installed launcher that cannot be executed
// either: the new one is rolled back, the old one fails to start too, and
// the player gets the download page (under Wine the tests' browser, the
// ctest fixture wine_browser, records it).
TEST_F(DownloadCheckEndToEnd, ALauncherThatCannotStartOpensTheDownloadPage) {
    const fs::path opened = temp.path() / "opened-url";
    record_opened_pages(temp.path() / "browser", opened);
    // The error CreateProcessW gives for an image it cannot load
    // (ERROR_BAD_EXE_FORMAT), and execve's for a missing interpreter.
    std::int32_t cannot_start = platform_failure_codes().not_found;
    if (is_windows()) {
        write_launcher_file(current, native_launcher_bytes('1', 4096));
        write_launcher_file(download, native_launcher_bytes('2', 4096));
        cannot_start = 193;
    } else {
        write_launcher_file(current, "#!/nonexistent/interpreter\n# v1\n");
        write_launcher_file(download, "#!/nonexistent/interpreter\n");
    }

    const auto code = update_with(updater_program());
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 1);
    ASSERT_TRUE(wait_for_file(opened, hang_guard)) << "the download page was not opened";
    EXPECT_EQ(read_file_bytes(opened), build_info().download_page_url);
    const auto lines = log();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().level, "Error");
    EXPECT_EQ(lines.back().text, "Could not start the launcher " + u(current) + ", error code " +
                                     std::to_string(cannot_start) +
                                     ". No working launcher is left.");
    // The message box's text is on standard error on POSIX; under Wine the
    // box returns at once and shows nothing the test can read.
    if (!is_windows()) {
        const std::string shown = read_file_bytes(temp.path() / "stderr");
        EXPECT_NE(shown.find("The updater could not start the launcher " + u(current)),
                  std::string::npos)
            << shown;
    }
}

} // namespace
} // namespace tarvik::updater::test
