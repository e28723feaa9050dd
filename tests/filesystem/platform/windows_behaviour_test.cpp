// Behaviour only Windows has: NT paths in reparse points, junctions, drive
// letters and Win32 error codes. The list of tests is the same on every
// platform; what cannot run here skips with the reason. The NT path
// translation is plain text and runs everywhere.
#include "filesystem/windows/nt_path.h"
#include "native_filesystem_type.h"
#include "platform_support.h"
#include "test_support.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace tarvik::test {
namespace {

using filesystem::error;
using filesystem::file_type;
using filesystem::nt_prefix_result;
using filesystem::path;

// The function edits its argument in place, so each row checks both the verdict and the text left
// behind. Rows that are not translated repeat the stored text, which proves that a refused name
// stays unchanged.
TEST(NtPath, StripsTheKnownPrefixesAndRefusesTheRest) {
    struct row {
        const wchar_t* stored;
        nt_prefix_result result;
        const wchar_t* translated; // what the name holds afterwards
    };
    // Both prefix spellings are removed and the drive letter keeps its case. UNC is matched in
    // either case and turns into two backslashes. Names without a prefix, even an empty one, count
    // as translated because there is nothing to remove. A device path is told apart from a prefix
    // followed by something unusable: the first is unknown_absolute, the second failed.
    const row rows[] = {
        {L"\\??\\C:\\dir", nt_prefix_result::translated, L"C:\\dir"},
        {L"\\\\?\\d:\\dir\\x", nt_prefix_result::translated, L"d:\\dir\\x"},
        {L"\\??\\UNC\\server\\share", nt_prefix_result::translated, L"\\\\server\\share"},
        {L"\\??\\unc\\server\\share", nt_prefix_result::translated, L"\\\\server\\share"},
        {L"target.txt", nt_prefix_result::translated, L"target.txt"},
        {L"..\\up", nt_prefix_result::translated, L"..\\up"},
        {L"", nt_prefix_result::translated, L""},
        {L"\\Device\\HarddiskVolume1\\x", nt_prefix_result::unknown_absolute,
         L"\\Device\\HarddiskVolume1\\x"},
        {L"\\??\\C", nt_prefix_result::failed, L"\\??\\C"}, // too short
        {L"\\??\\Volume{1234}\\", nt_prefix_result::failed, L"\\??\\Volume{1234}\\"},
        {L"\\??\\1:\\x", nt_prefix_result::failed, L"\\??\\1:\\x"}, // no drive letter
        {L"\\??\\UNCx", nt_prefix_result::failed, L"\\??\\UNCx"},
    };
    for (const row& r : rows) {
        std::wstring name = r.stored;
        SCOPED_TRACE(filesystem::wide_to_utf8_unchecked(name));
        EXPECT_EQ(filesystem::strip_nt_prefix(name), r.result);
        EXPECT_EQ(name, r.translated);
    }
}

// Reparse data as FSCTL_GET_REPARSE_POINT returns it, built by hand: Wine
// makes neither links nor junctions, so this is where the layout is checked.
std::vector<std::uint8_t> reparse_buffer(std::uint32_t tag, std::size_t path_buffer,
                                         std::uint16_t offset, std::uint16_t length,
                                         const std::u16string& names) {
    // The tag sits at byte 0, the substitute name's offset at 8 and its length at 10, both in
    // bytes and relative to path_buffer. The names start at byte 16 for a mount point but at 20
    // for a symbolic link, whose header has an extra flags field. Header fields not written here
    // stay zero.
    std::vector<std::uint8_t> data(path_buffer + names.size() * 2, 0);
    std::memcpy(data.data(), &tag, sizeof tag);
    std::memcpy(data.data() + 8, &offset, sizeof offset);
    std::memcpy(data.data() + 10, &length, sizeof length);
    // Written as 16-bit units because wchar_t is wider than that on most POSIX systems, while
    // reparse data has two bytes per unit everywhere.
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::uint16_t unit = names[i];
        std::memcpy(data.data() + path_buffer + 2 * i, &unit, sizeof unit);
    }
    return data;
}

TEST(NtPath, ReparseDataYieldsTheSubstituteName) {
    using filesystem::reparse_tag_mount_point;
    using filesystem::reparse_tag_symlink;
    // Another name first, so a wrong offset or path-buffer start shows.
    const std::u16string names = uR"(C:\x\??\C:\x)";
    struct row {
        const char* what;
        std::vector<std::uint8_t> data;
        bool has_name;
        const wchar_t* name;
    };
    // The first name takes 4 units (8 bytes) and the wanted one 8 units (16 bytes), 24 bytes in
    // all. Offset 8 with length 16 therefore ends exactly at the end of the data, and length 18
    // would reach byte 26, so no name is given. Offset 9 and length 17 round down to 8 and 16.
    // Reading a symbolic link from byte 16 instead of 20 would start two units early and return
    // the wrong text.
    const row rows[] = {
        {"symbolic link", reparse_buffer(reparse_tag_symlink, 20, 8, 16, names), true,
         LR"(\??\C:\x)"},
        {"mount point", reparse_buffer(reparse_tag_mount_point, 16, 8, 16, names), true,
         LR"(\??\C:\x)"},
        {"odd offset and length round down", reparse_buffer(reparse_tag_symlink, 20, 9, 17, names),
         true, LR"(\??\C:\x)"},
        {"name past the end", reparse_buffer(reparse_tag_symlink, 20, 8, 18, names), false, L""},
        {"offset past the end", reparse_buffer(reparse_tag_mount_point, 16, 4000, 2, names), false,
         L""},
        {"other tag", reparse_buffer(0x80000017, 20, 0, 2, names), false, L""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        filesystem::reparse_name parsed;
        // Parsing succeeds even for a foreign tag or a name outside the data; has_name is what
        // tells those cases apart, and the name is then empty.
        ASSERT_TRUE(filesystem::parse_reparse_buffer(r.data.data(), r.data.size(), parsed));
        EXPECT_EQ(parsed.has_name, r.has_name);
        EXPECT_EQ(parsed.substitute_name, r.name);
    }
    // Three bytes cannot hold even the four-byte tag, so here parsing itself has to fail.
    const std::uint8_t short_data[3] = {};
    filesystem::reparse_name parsed;
    EXPECT_FALSE(filesystem::parse_reparse_buffer(short_data, sizeof short_data, parsed));
}

// What read_symlink writes to standard error and returns, for each kind of
// stored name: Wine makes no links, so the texts are checked here.
TEST(NtPath, LinkTargetsAndTheirDiagnosticLines) {
    using filesystem::reparse_tag_mount_point;
    using filesystem::reparse_tag_symlink;
    // An empty target means the link could not be translated. The diagnostics are compared as a
    // whole list, so an extra, missing or reordered line fails the test.
    struct row {
        const char* what;
        std::uint32_t tag;
        bool has_name;
        const wchar_t* stored;
        std::optional<std::wstring> target;
        std::vector<std::wstring> diagnostics;
    };
    // The first line shows the stored name before translation, prefix included, and its wording
    // depends on the tag. Only an unknown absolute NT path adds a second line; a prefix that
    // cannot be translated yields no target and no further explanation. Without a name, or with a
    // tag that is neither link kind, nothing is reported at all.
    const row rows[] = {
        {"junction",
         reparse_tag_mount_point,
         true,
         LR"(\??\C:\games)",
         LR"(C:\games)",
         {LR"(Mount point?: \??\C:\games)"}},
        {"absolute link",
         reparse_tag_symlink,
         true,
         LR"(\??\UNC\srv\share\x)",
         LR"(\\srv\share\x)",
         {LR"(Symlink?: \??\UNC\srv\share\x)"}},
        {"relative link",
         reparse_tag_symlink,
         true,
         LR"(..\lib)",
         LR"(..\lib)",
         {LR"(Symlink?: ..\lib)"}},
        {"unknown NT path",
         reparse_tag_symlink,
         true,
         LR"(\Device\Volume1\x)",
         std::nullopt,
         {LR"(Symlink?: \Device\Volume1\x)",
          LR"(We do not understand this absolute NT path : \Device\Volume1\x)"}},
        {"untranslatable prefix",
         reparse_tag_mount_point,
         true,
         LR"(\??\Volume{1}\)",
         std::nullopt,
         {LR"(Mount point?: \??\Volume{1}\)"}},
        {"name outside the data", reparse_tag_symlink, false, L"", std::nullopt, {}},
        {"another kind of reparse point", 0x80000017, true, LR"(\??\C:\x)", std::nullopt, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Filled in directly instead of through parse_reparse_buffer, so this test depends on the
        // translation alone and can pair a foreign tag with a valid name.
        filesystem::reparse_name data;
        data.tag = r.tag;
        data.has_name = r.has_name;
        data.substitute_name = r.stored;
        const filesystem::link_target link = filesystem::translate_link_target(data);
        EXPECT_EQ(link.target, r.target);
        EXPECT_EQ(link.diagnostics, r.diagnostics);
    }
}

TEST(WindowsFilesystem, Win32ErrorsCompareAsTheirGenericConditions) {
    if (!native_is_windows())
        GTEST_SKIP() << "Win32 error codes exist on Windows only";
    // The codes are plain numbers because this body is compiled on every platform, even where the
    // test skips and the Win32 names do not exist. Several codes share one condition: 2, 3 and 15
    // all mean that nothing is there, and a sharing violation counts as denied permission.
    const std::pair<int, std::errc> rows[] = {
        {2, std::errc::no_such_file_or_directory},  // ERROR_FILE_NOT_FOUND
        {3, std::errc::no_such_file_or_directory},  // ERROR_PATH_NOT_FOUND
        {15, std::errc::no_such_file_or_directory}, // ERROR_INVALID_DRIVE
        {5, std::errc::permission_denied},          // ERROR_ACCESS_DENIED
        {32, std::errc::permission_denied},         // ERROR_SHARING_VIOLATION
        {183, std::errc::file_exists},              // ERROR_ALREADY_EXISTS
        {145, std::errc::directory_not_empty},      // ERROR_DIR_NOT_EMPTY
        {17, std::errc::cross_device_link},         // ERROR_NOT_SAME_DEVICE
    };
    for (const auto& [code, condition] : rows) {
        SCOPED_TRACE(code);
        EXPECT_EQ(filesystem::portable_condition(error(code, std::system_category())),
                  std::make_error_condition(condition));
    }
    EXPECT_EQ(filesystem::portable_condition(std::make_error_code(std::errc::io_error)),
              std::errc::io_error)
        << "C runtime errors pass unchanged";
    // Code 0 is success and has to come out as the empty condition, not as some error.
    EXPECT_EQ(filesystem::portable_condition(error(0, std::system_category())),
              std::error_condition{});
}

// Works on real files below the temporary folder, with the platform's own filesystem class. Tests
// name files by relative text through at(), hand the resulting path to the filesystem, and pass it
// through text() when a platform helper needs a plain string.
class WindowsFilesystemFiles : public TempDirTest {
protected:
    // The temporary folder is parsed by the native rules first, so joined paths can be compared
    // with those the filesystem returns.
    path at(std::string_view relative) const {
        return filesystem::join(filesystem::parse_native(temp.path().u8string()), relative);
    }
    // Gives the native UTF-8 form that make_junction and make_symlink take, and that the
    // diagnostic lines are expected to show.
    static std::string text(const path& p) {
        return filesystem::native_to_utf8_unchecked(filesystem::os_string(p));
    }
    native_filesystem_type fs;
};

TEST_F(WindowsFilesystemFiles, JunctionIsALinkToItsFolder) {
    if (!native_is_windows())
        GTEST_SKIP() << "directory junctions exist on Windows only";
    error ec;
    // The inner folder exists so that a lookup through the junction has something to find.
    ASSERT_TRUE(fs.create_directories(at("target/inner"), ec)) << ec.message();
    std::string why;
    if (!make_junction(text(at("junction")), text(at("target")), why))
        GTEST_SKIP() << "cannot make a junction here (Wine 8 has none): " << why;
    // symlink_status looks at the junction itself, while status follows it to the folder. The
    // third check goes through the junction in the middle of a path.
    EXPECT_EQ(fs.symlink_status(at("junction"), ec).type, file_type::symlink);
    EXPECT_EQ(fs.status(at("junction"), ec).type, file_type::directory);
    EXPECT_EQ(fs.status(at("junction/inner"), ec).type, file_type::directory);

    ::testing::internal::CaptureStderr();
    // The capture encloses this one call, so the text compared below can come from nothing else
    // the test did.
    const path target = fs.read_symlink(at("junction"), ec);
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    EXPECT_NO_ERROR(ec);
    EXPECT_EQ(target, at("target")) << "without its \\??\\ prefix";
    // make_junction put the NT prefix in front of the same text, so the line shows the stored form
    // although the returned path has lost it.
    EXPECT_EQ(diagnostics, "Mount point?: \\??\\" + text(at("target")) + "\n");
}

TEST_F(WindowsFilesystemFiles, SymlinkDiagnosticShowsTheStoredName) {
    if (!native_is_windows())
        GTEST_SKIP() << "POSIX link targets need no translation and print nothing";
    std::string why;
    // The target is never created: reading a link returns its stored text and does not need the
    // target to exist. The link is made as a file link.
    if (!make_symlink(text(at("link")), "relative-target.txt", false, why))
        GTEST_SKIP() << "cannot make a symbolic link here: " << why;
    error ec;
    ::testing::internal::CaptureStderr();
    const path target = fs.read_symlink(at("link"), ec);
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    EXPECT_NO_ERROR(ec);
    // The relative text comes back as stored, not joined to the folder that holds the link.
    EXPECT_EQ(target, filesystem::parse_windows("relative-target.txt"));
    EXPECT_EQ(diagnostics, "Symlink?: relative-target.txt\n");
}

TEST_F(WindowsFilesystemFiles, PathOnAMissingDriveIsNotFoundAllTheWayDown) {
    const std::string root = unused_drive_root();
    // The root is also empty on Windows when every letter the helper tries is mapped.
    if (root.empty())
        GTEST_SKIP() << "no drive letters on this platform";
    const path missing = filesystem::parse_windows(root + "tarvik\\logs");
    // Starts with an unrelated error, so the check below shows that status clears ec and does not
    // merely leave it alone.
    error ec = std::make_error_code(std::errc::interrupted);
    EXPECT_EQ(fs.status(missing, ec).type, file_type::not_found);
    // Windows reports ERROR_INVALID_DRIVE or ERROR_PATH_NOT_FOUND here (Wine the
    // latter); both mean "nothing there".
    EXPECT_NO_ERROR(ec);
    // No parent exists at any level, not even the root, so walking upwards has to end in an error
    // instead of success or an endless climb.
    EXPECT_FALSE(fs.create_directories(missing, ec));
    // Two error codes are equal only if value and category both match, so a raw Win32 code with
    // the same meaning would not pass here.
    EXPECT_EQ(ec, std::make_error_code(std::errc::no_such_file_or_directory))
        << ec.value() << " " << ec.message();
}

TEST_F(WindowsFilesystemFiles, SpaceOfAMissingFileWalksUpToTheDrive) {
    if (!native_is_windows())
        GTEST_SKIP() << "drive roots exist on Windows only";
    error ec;
    // The reference value comes from the drive itself, so the test needs a C: drive that can be
    // queried.
    const filesystem::space_info drive = fs.space(filesystem::parse_windows("C:"), ec);
    ASSERT_NO_ERROR(ec);
    // None of these folders is expected to exist, so an answer requires going up several levels to
    // the drive.
    const filesystem::space_info walked =
        fs.space(filesystem::parse_windows("C:\\does\\not\\exist\\file.txt"), ec);
    ASSERT_NO_ERROR(ec);
    EXPECT_TRUE(walked.valid);
    // Capacity is compared because it stays fixed, while free space can change between the two
    // calls.
    EXPECT_EQ(walked.capacity, drive.capacity);
}

} // namespace
} // namespace tarvik::test
