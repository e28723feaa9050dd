/*
 * Checks two things about base_filesystem: what its slots return when a subclass overrides none of
 * them, and how create_directories, remove_file_if_exists and copy_file behave on slots that work.
 * The first part calls a bare subclass through a table of lambdas. The second part runs on
 * memory_filesystem, which keeps its tree in memory, counts calls to its slots and can make a
 * chosen call fail. A test fills the tree and arms faults first, then runs the operation and looks
 * at the result, the error, the tree and the call counts.
 */
#include "filesystem/base_filesystem.h"
#include "memory_filesystem.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace tarvik::filesystem;
using tarvik::test::generic;
using tarvik::test::memory_filesystem;
using op = memory_filesystem::operation;

// base_filesystem with nothing overridden: every slot shows its default.
class bare_filesystem : public base_filesystem {};

// Each entry pairs a name for the trace with a call that returns true when the slot gave its
// neutral result. The error is checked in the loop for all entries alike, so a new slot needs just
// one more entry.
TEST(BaseFilesystemDefaultsTest, EverySlotReportsNotSupportedWithItsNeutralResult) {
    bare_filesystem fs;
    const path p = parse_windows("C:\\x");
    file_handle handle = nullptr;
    std::vector<std::uint8_t> buffer{1, 2, 3};
    const std::vector<std::pair<const char*, std::function<bool(error&)>>> slots = {
        {"exists", [&](error& ec) { return !fs.exists(p, ec); }},
        {"status",
         [&](error& ec) {
             const file_status st = fs.status(p, ec);
             return st.type == file_type::status_error && st.permissions == 0xFFFF;
         }},
        {"symlink_status",
         [&](error& ec) {
             const file_status st = fs.symlink_status(p, ec);
             return st.type == file_type::status_error && st.permissions == 0xFFFF;
         }},
        {"handle_size", [&](error& ec) { return fs.handle_size(handle, ec) == -1; }},
        {"file_size", [&](error& ec) { return fs.file_size(p, ec) == -1; }},
        {"read_symlink", [&](error& ec) { return fs.read_symlink(p, ec).empty(); }},
        {"is_writable", [&](error& ec) { return !fs.is_writable(p, ec); }},
        {"open_directory", [&](error& ec) { return fs.open_directory(p, ec) == nullptr; }},
        {"space",
         [&](error& ec) {
             const space_info s = fs.space(p, ec);
             return !s.valid && s.capacity == 0 && s.free == 0 && s.available == 0;
         }},
        {"create_file_of_size", [&](error& ec) { return !fs.create_file_of_size(p, 10, ec); }},
        {"temp_directory_path", [&](error& ec) { return fs.temp_directory_path(ec).empty(); }},
        {"current_path", [&](error& ec) { return fs.current_path(ec).empty(); }},
        {"set_current_path", [&](error& ec) { return !fs.set_current_path(p, ec); }},
        {"absolute", [&](error& ec) { return fs.absolute(p, ec).empty(); }},
        {"create_directory", [&](error& ec) { return !fs.create_directory(p, ec); }},
        {"remove_directory", [&](error& ec) { return !fs.remove_directory(p, ec); }},
        {"rename", [&](error& ec) { return !fs.rename(p, p, ec); }},
        {"reserved_18", [&](error& ec) { return !fs.reserved_18(p, p, ec); }},
        {"reserved_20", [&](error& ec) { return !fs.reserved_20(p, p, ec); }},
        {"last_write_time", [&](error& ec) { return fs.last_write_time(p, ec) == 0; }},
        {"open_file", [&](error& ec) { return fs.open_file(p, "rb", ec) == nullptr; }},
        {"close_file", [&](error& ec) { return !fs.close_file(handle, ec); }},
        {"read_file", [&](error& ec) { return !fs.read_file(handle, buffer, 4, ec); }},
        {"write_file", [&](error& ec) { return !fs.write_file(handle, "x", 1, ec); }},
        {"seek_file", [&](error& ec) { return !fs.seek_file(handle, 0, ec); }},
        {"remove_file", [&](error& ec) { return !fs.remove_file(p, ec); }},
        // The operations written against the slots inherit the failure.
        {"copy_file", [&](error& ec) { return !fs.copy_file(p, p, 0, ec); }},
        {"create_directories", [&](error& ec) { return !fs.create_directories(p, ec); }},
        {"create_directories_relative",
         [&](error& ec) { return !fs.create_directories(parse_posix("a/b"), ec); }},
        {"remove_file_if_exists", [&](error& ec) { return !fs.remove_file_if_exists(p, ec); }},
    };
    for (const auto& [name, call] : slots) {
        SCOPED_TRACE(name);
        // A fresh error per entry keeps the code left by one slot from satisfying the check for
        // the next.
        error ec;
        EXPECT_TRUE(call(ec)) << "result is not neutral";
        EXPECT_EQ(ec, generic(std::errc::not_supported));
        EXPECT_EQ(&ec.category(), &std::generic_category());
    }
}

// GoogleTest builds a new fixture for each test, so every test starts with an unused tree, no
// armed faults and call counts of zero.
class GenericOperationsTest : public ::testing::Test {
protected:
    // Drops the error on purpose, as memory_filesystem::exists does not set one for a missing
    // path. It does not follow a link in the last place, so a dangling link counts as existing.
    // The check goes through the EXISTS slot and leaves the counts of the other operations alone.
    bool exists(std::string_view p) {
        error ec;
        return fs.exists(parse_posix(p), ec);
    }

    memory_filesystem fs;
};

// --- create_directories ---------------------------------------------------------

TEST_F(GenericOperationsTest, CreateDirectoriesCreatesEveryMissingAncestor) {
    fs.add_directory("/data");
    error ec = generic(std::errc::io_error); // stale: success must clear it
    EXPECT_TRUE(fs.create_directories(parse_posix("/data/a/b/c"), ec));
    EXPECT_NO_ERROR(ec);
    EXPECT_TRUE(exists("/data/a/b/c"));
    // Missing are /data/a, /data/a/b and /data/a/b/c, which makes three creations; /data is
    // already there and must not be asked for again.
    EXPECT_EQ(fs.calls(op::CREATE_DIRECTORY), 3u);
}

TEST_F(GenericOperationsTest, CreateDirectoriesOnAnExistingDirectoryCreatesNothing) {
    fs.add_directory("/data/a");
    error ec;
    EXPECT_TRUE(fs.create_directories(parse_posix("/data/a"), ec));
    EXPECT_NO_ERROR(ec);
    // create_directory would also succeed on an existing directory, so it takes the count to show
    // that the call was left out.
    EXPECT_EQ(fs.calls(op::CREATE_DIRECTORY), 0u);
}

TEST_F(GenericOperationsTest, CreateDirectoriesWorksOnWindowsFormPaths) {
    error ec;
    // The normal form is C:\Users\b\.velmora_caverns. Creating the components as they are written
    // would leave C:\Users\a behind, which the last check looks for.
    EXPECT_TRUE(fs.create_directories(parse_windows("C:\\Users\\a\\..\\b\\.velmora_caverns"), ec));
    EXPECT_NO_ERROR(ec);
    EXPECT_TRUE(fs.exists(parse_windows("C:\\Users\\b\\.velmora_caverns"), ec));
    EXPECT_FALSE(fs.exists(parse_windows("C:\\Users\\a"), ec)) << "path was not normalised";
}

TEST_F(GenericOperationsTest, CreateDirectoriesTakesRelativePathsFromTheCurrentPath) {
    fs.add_directory("/work");
    error ec;
    ASSERT_TRUE(fs.set_current_path(parse_posix("/work"), ec));
    EXPECT_TRUE(fs.create_directories(parse_posix("logs/../x/y"), ec));
    EXPECT_NO_ERROR(ec);
    EXPECT_TRUE(exists("/work/x/y"));
    EXPECT_FALSE(exists("/work/logs"));
}

TEST_F(GenericOperationsTest, CreateDirectoriesStopsWhenTheCurrentPathIsUnknown) {
    // A relative path cannot be placed without the current path, so this error has to end the
    // operation before it asks for a status or creates anything.
    fs.inject_failure(op::CURRENT_PATH, generic(std::errc::permission_denied));
    error ec;
    EXPECT_FALSE(fs.create_directories(parse_posix("x/y"), ec));
    EXPECT_EQ(ec, generic(std::errc::permission_denied));
    EXPECT_EQ(fs.calls(op::STATUS), 0u);
    EXPECT_EQ(fs.calls(op::CREATE_DIRECTORY), 0u);
}

TEST_F(GenericOperationsTest, CreateDirectoriesReportsNotADirectoryWhenAFileIsInTheWay) {
    fs.add_file("/data/file", "x");
    // The file is the target itself, then its parent, then its grandparent. For /data/file/sub,
    // status answers not_found, because the walk cannot pass through a file; the operation has to
    // go on up to /data/file to learn the real reason.
    for (const char* target : {"/data/file", "/data/file/sub", "/data/file/sub/deeper"}) {
        SCOPED_TRACE(target);
        error ec;
        EXPECT_FALSE(fs.create_directories(parse_posix(target), ec));
        EXPECT_EQ(ec, generic(std::errc::not_a_directory));
    }
    EXPECT_EQ(fs.calls(op::CREATE_DIRECTORY), 0u);
    EXPECT_EQ(fs.contents("/data/file"), "x");
}

TEST_F(GenericOperationsTest, CreateDirectoriesReportsNoSuchFileWhenEvenTheRootIsMissing) {
    error ec;
    // Q: is not among the roots of this tree, so there is no existing ancestor to start from, and
    // the operation has to give up at the root.
    EXPECT_FALSE(fs.create_directories(parse_windows("Q:\\x\\y"), ec));
    EXPECT_EQ(ec, generic(std::errc::no_such_file_or_directory));
    EXPECT_EQ(fs.calls(op::CREATE_DIRECTORY), 0u);
}

TEST_F(GenericOperationsTest, CreateDirectoriesReportsAStatusFailureOtherThanMissing) {
    fs.inject_failure(op::STATUS, generic(std::errc::permission_denied));
    error ec;
    EXPECT_FALSE(fs.create_directories(parse_posix("/a/b"), ec));
    EXPECT_EQ(ec, generic(std::errc::permission_denied));
    EXPECT_EQ(fs.calls(op::CREATE_DIRECTORY), 0u);
}

// Some implementations say "missing" with an error instead of a type.
TEST_F(GenericOperationsTest, CreateDirectoriesTreatsAMissingErrorFromStatusAsMissing) {
    // With 0 calls let through and 2 to fail, the first two STATUS calls report the error. Two
    // levels are missing, /a/b and /a, and the calls after that get real answers from the tree.
    fs.inject_failure(op::STATUS, generic(std::errc::no_such_file_or_directory), 0, 2);
    error ec;
    EXPECT_TRUE(fs.create_directories(parse_posix("/a/b"), ec));
    EXPECT_NO_ERROR(ec);
    EXPECT_TRUE(exists("/a/b"));
}

TEST_F(GenericOperationsTest, CreateDirectoriesStopsAtTheFirstFailingCreate) {
    // One creation is let through: /a succeeds and /a/b fails. A failing call is counted too, so
    // the expected count is 2, and /a/b/c is not tried. What was created before the failure stays.
    fs.inject_failure(op::CREATE_DIRECTORY, generic(std::errc::read_only_file_system), 1);
    error ec;
    EXPECT_FALSE(fs.create_directories(parse_posix("/a/b/c"), ec));
    EXPECT_EQ(ec, generic(std::errc::read_only_file_system));
    EXPECT_TRUE(exists("/a"));
    EXPECT_FALSE(exists("/a/b"));
    EXPECT_EQ(fs.calls(op::CREATE_DIRECTORY), 2u);
}

TEST_F(GenericOperationsTest, CreateDirectoriesNeverReportsSuccessForASilentFailure) {
    // An empty error makes the slot return false and leave ec alone. The caller would then see a
    // failure with no reason in ec, so the operation has to put io_error in its place.
    fs.inject_failure(op::CREATE_DIRECTORY, error{});
    error ec;
    EXPECT_FALSE(fs.create_directories(parse_posix("/a/b"), ec));
    EXPECT_EQ(ec, generic(std::errc::io_error));
}

// --- remove_file_if_exists ------------------------------------------------------

TEST_F(GenericOperationsTest, RemoveFileIfExistsSucceedsWhenNothingIsThere) {
    error ec = generic(std::errc::io_error);
    EXPECT_TRUE(fs.remove_file_if_exists(parse_posix("/missing/file"), ec));
    EXPECT_NO_ERROR(ec);
    EXPECT_EQ(fs.calls(op::REMOVE_FILE), 0u);
}

TEST_F(GenericOperationsTest, RemoveFileIfExistsRemovesAFileOrTheLinkItself) {
    fs.add_file("/d/file", "x");
    fs.add_file("/d/target", "t");
    fs.add_symlink(parse_posix("/d/link"), parse_posix("target"));
    fs.add_symlink(parse_posix("/d/dangling"), parse_posix("nowhere"));
    // The dangling link is the case that needs symlink_status: status follows links and would
    // report not_found, and the link would be left in place.
    for (const char* name : {"/d/file", "/d/link", "/d/dangling"}) {
        SCOPED_TRACE(name);
        error ec;
        EXPECT_TRUE(fs.remove_file_if_exists(parse_posix(name), ec));
        EXPECT_NO_ERROR(ec);
        EXPECT_EQ(fs.symlink_status(parse_posix(name), ec).type, file_type::not_found);
    }
    EXPECT_EQ(fs.contents("/d/target"), "t") << "the link's target was removed";
}

TEST_F(GenericOperationsTest, RemoveFileIfExistsReportsTheRemovalFailureForADirectory) {
    fs.add_directory("/d/sub");
    error ec;
    EXPECT_FALSE(fs.remove_file_if_exists(parse_posix("/d/sub"), ec));
    EXPECT_EQ(ec, generic(std::errc::permission_denied));
    EXPECT_TRUE(exists("/d/sub"));
}

TEST_F(GenericOperationsTest, RemoveFileIfExistsReportsAStatusFailureAndRemovesNothing) {
    fs.add_file("/d/file", "x");
    // The fault sits on SYMLINK_STATUS and not on STATUS, so the test also fixes which of the two
    // the operation asks.
    fs.inject_failure(op::SYMLINK_STATUS, generic(std::errc::permission_denied));
    error ec;
    EXPECT_FALSE(fs.remove_file_if_exists(parse_posix("/d/file"), ec));
    EXPECT_EQ(ec, generic(std::errc::permission_denied));
    EXPECT_EQ(fs.calls(op::REMOVE_FILE), 0u);
    EXPECT_TRUE(exists("/d/file"));
}

TEST_F(GenericOperationsTest, RemoveFileIfExistsNeverReportsSuccessForASilentFailure) {
    fs.add_file("/d/file", "x");
    fs.inject_failure(op::REMOVE_FILE, error{});
    error ec;
    EXPECT_FALSE(fs.remove_file_if_exists(parse_posix("/d/file"), ec));
    EXPECT_EQ(ec, generic(std::errc::io_error));
}

// --- copy_file --------------------------------------------------------------------

// Bytes that differ from chunk to chunk, so a dropped or repeated 32 KiB block
// shows.
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    // The factor 7 makes neighbours differ, but its pattern repeats every 256 bytes and so is the
    // same in each block. The term i / 32768 shifts every block by one: byte 0 is 0, byte 32768 is
    // 1 and byte 65536 is 2.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 32768) & 0xFF);
    return bytes;
}

// Adds a source and an existing destination to the tree. The member source has an initialiser, so
// it is filled during construction, before SetUp uses it.
class CopyFileTest : public GenericOperationsTest {
protected:
    void SetUp() override {
        fs.add_file("/d/source.bin", source);
        fs.add_file("/d/dest.bin", "old contents");
    }

    bool copy(error& ec) {
        return fs.copy_file(parse_posix("/d/source.bin"), parse_posix("/d/dest.bin"), 0, ec);
    }

    // 100000 bytes: three full 32 KiB reads and a short one.
    const std::string source = pattern(100000);
};

TEST_F(CopyFileTest, CopiesEveryByteAndLeavesNoTemporaryFile) {
    error ec = generic(std::errc::io_error);
    EXPECT_TRUE(
        fs.copy_file(parse_posix("/d/source.bin"), parse_posix("/d/dest.bin"), 0xFFFFFFFFu, ec));
    EXPECT_NO_ERROR(ec);
    EXPECT_EQ(fs.contents("/d/dest.bin"), source);
    EXPECT_EQ(fs.contents("/d/source.bin"), source);
    EXPECT_FALSE(exists("/d/dest.bin.tmp"));
    EXPECT_EQ(fs.open_handles(), 0u);
}

TEST_F(CopyFileTest, CopiesEmptyFilesAndCreatesMissingDestinations) {
    fs.add_file("/d/empty", "");
    error ec;
    // An empty source gives no bytes to write, yet the destination has to exist afterwards.
    // contents returns no value for a missing file, so comparing with an empty string tells the
    // two apart.
    EXPECT_TRUE(fs.copy_file(parse_posix("/d/empty"), parse_posix("/d/new"), 0, ec));
    EXPECT_NO_ERROR(ec);
    EXPECT_EQ(fs.contents("/d/new"), "");
    EXPECT_TRUE(fs.copy_file(parse_posix("/d/source.bin"), parse_windows("C:\\out.bin"), 0, ec));
    EXPECT_EQ(fs.contents(parse_windows("C:\\out.bin")), source);
}

TEST_F(CopyFileTest, CopiesThroughTheDestinationNameWithTmpAppended) {
    // Keep the temporary file: the rename and the clean-up both fail.
    fs.inject_failure(op::RENAME, generic(std::errc::permission_denied));
    fs.inject_failure(op::REMOVE_FILE, generic(std::errc::permission_denied));
    error ec;
    EXPECT_FALSE(copy(ec));
    EXPECT_EQ(ec, generic(std::errc::permission_denied));
    // All bytes are in the temporary file before the rename is tried, so the destination is
    // replaced in one step or not at all.
    EXPECT_EQ(fs.contents("/d/dest.bin.tmp"), source);
    EXPECT_EQ(fs.contents("/d/dest.bin"), "old contents");
}

TEST_F(CopyFileTest, FailuresLeaveTheDestinationUntouchedAndReportTheFirstError) {
    // One way for copy_file to fail. arrange runs on a filesystem that already holds both files;
    // source_opened tells whether the copy gets as far as asking for its second stream, the one
    // for the temporary file.
    struct failure_case {
        const char* name;
        std::function<void(memory_filesystem&)> arrange;
        std::errc expected;
        bool source_opened;
    };
    const std::vector<failure_case> cases = {
        {"source_missing",
         [](memory_filesystem& m) {
             error ignored;
             m.remove_file(parse_posix("/d/source.bin"), ignored);
         },
         std::errc::no_such_file_or_directory, false},
        {"temporary_cannot_be_opened",
         [](memory_filesystem& m) {
             // The first open, for the source, passes; the second one fails but is still counted.
             m.inject_failure(op::OPEN_FILE, generic(std::errc::permission_denied), 1);
         },
         std::errc::permission_denied, true},
        {"write_fails_half_way",
         [](memory_filesystem& m) {
             // The first block of 32768 bytes fits and leaves 7232 of the budget. The second write
             // stores those 7232 bytes and then fails, so a partly written temporary file has to
             // be cleaned up.
             m.fail_write_after(40000, generic(std::errc::no_space_on_device));
         },
         std::errc::no_space_on_device, true},
        {"read_fails_half_way",
         [](memory_filesystem& m) {
             // Two reads pass, so 65536 bytes are already copied when the third one fails.
             m.inject_failure(op::READ_FILE, generic(std::errc::io_error), 2);
         },
         std::errc::io_error, true},
        {"read_fails_silently",
         [](memory_filesystem& m) { m.inject_failure(op::READ_FILE, error{}, 1); },
         std::errc::io_error, true},
        {"write_fails_silently", [](memory_filesystem& m) { m.fail_write_after(70000, error{}); },
         std::errc::io_error, true},
        {"target_close_fails",
         // The source is closed first; the second close is the target's.
         [](memory_filesystem& m) {
             m.inject_failure(op::CLOSE_FILE, generic(std::errc::no_space_on_device), 1);
         },
         std::errc::no_space_on_device, true},
        {"write_error_wins_over_close_error",
         [](memory_filesystem& m) {
             // One byte is written before the write fails. The target's close then fails as well,
             // and its error must not replace the earlier one.
             m.fail_write_after(1, generic(std::errc::no_space_on_device));
             m.inject_failure(op::CLOSE_FILE, generic(std::errc::bad_file_descriptor), 1);
         },
         std::errc::no_space_on_device, true},
        {"rename_fails",
         [](memory_filesystem& m) {
             m.inject_failure(op::RENAME, generic(std::errc::permission_denied));
         },
         std::errc::permission_denied, true},
        {"rename_fails_silently",
         [](memory_filesystem& m) { m.inject_failure(op::RENAME, error{}); }, std::errc::io_error,
         true},
    };
    // Armed faults, write budgets and counts belong to a filesystem object and would carry over,
    // so each case gets one of its own.
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        memory_filesystem m;
        m.add_file("/d/source.bin", source);
        m.add_file("/d/dest.bin", "old contents");
        c.arrange(m);
        error ec;
        EXPECT_FALSE(m.copy_file(parse_posix("/d/source.bin"), parse_posix("/d/dest.bin"), 0, ec));
        EXPECT_EQ(ec, generic(c.expected)) << ec.message();
        EXPECT_EQ(m.contents("/d/dest.bin"), "old contents");
        error status_ec;
        EXPECT_FALSE(m.exists(parse_posix("/d/dest.bin.tmp"), status_ec)) << "temporary left";
        EXPECT_EQ(m.open_handles(), 0u) << "a stream was left open";
        EXPECT_EQ(m.calls(op::OPEN_FILE), c.source_opened ? 2u : 1u);
    }
}

TEST_F(CopyFileTest, AFailureToCloseTheSourceIsNotReported) {
    // The source is closed first and takes this fault. By then all its bytes have been read, so
    // the copy is complete and the failure has no effect on the result.
    fs.inject_failure(op::CLOSE_FILE, generic(std::errc::io_error));
    error ec;
    EXPECT_TRUE(copy(ec));
    EXPECT_NO_ERROR(ec);
    EXPECT_EQ(fs.contents("/d/dest.bin"), source);
}

} // namespace
