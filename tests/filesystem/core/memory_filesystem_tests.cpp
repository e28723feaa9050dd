// The in-memory filesystem is the ground the generic-operation tests stand
// on (and the platform contract suite may run against it too), so its own
// basics and its failure injection are checked here.
#include "memory_filesystem.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tarvik::filesystem;
using tarvik::test::generic;
using tarvik::test::memory_filesystem;
using op = memory_filesystem::operation;

TEST(MemoryFilesystemTest, StreamsReadWriteAndSeekLikeFiles) {
    memory_filesystem fs;
    fs.add_directory("/d");
    error ec;
    file_handle out = fs.open_file(parse_posix("/d/f"), "wb", ec);
    ASSERT_NE(out, nullptr);
    ASSERT_NO_ERROR(ec);
    ASSERT_TRUE(fs.write_file(out, "hello world", 11, ec));
    // The size is asked for while the stream is still open, so it has to count bytes just written
    // without waiting for close_file.
    EXPECT_EQ(fs.handle_size(out, ec), 11);
    // Offsets count from the start of the file. Offset 6 is just past "hello ", so the five bytes
    // written next replace "world" in place and the size stays 11.
    ASSERT_TRUE(fs.seek_file(out, 6, ec));
    ASSERT_TRUE(fs.write_file(out, "WORLD", 5, ec));
    ASSERT_TRUE(fs.close_file(out, ec));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(fs.contents("/d/f"), "hello WORLD");
    EXPECT_EQ(fs.file_size(parse_posix("/d/f"), ec), 11);

    file_handle in = fs.open_file(parse_posix("/d/f"), "rb", ec);
    ASSERT_NE(in, nullptr);
    std::vector<std::uint8_t> buffer;
    ASSERT_TRUE(fs.read_file(in, buffer, 5, ec));
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "hello");
    // Asking for more than is left is not a failure: 6 bytes remain after the first 5, the call
    // succeeds, and the buffer holds just those 6, replacing "hello" rather than following it.
    ASSERT_TRUE(fs.read_file(in, buffer, 100, ec));
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), " WORLD");
    ASSERT_TRUE(fs.read_file(in, buffer, 100, ec));
    EXPECT_TRUE(buffer.empty()) << "end of file delivers nothing";
    EXPECT_FALSE(fs.write_file(in, "x", 1, ec)) << "read-only stream accepted a write";
    ASSERT_TRUE(fs.close_file(in, ec));
    EXPECT_EQ(fs.open_handles(), 0u);

    file_handle none = nullptr;
    // Set beforehand so that a close_file that cleared or replaced the error would show.
    ec = generic(std::errc::io_error);
    EXPECT_TRUE(fs.close_file(none, ec));
    EXPECT_EQ(ec, generic(std::errc::io_error)) << "closing nothing must leave the error";
}

TEST(MemoryFilesystemTest, StatusFollowsLinksAndReportsMissingWithoutAnError) {
    memory_filesystem fs;
    fs.add_file("/d/file", "x");
    // A relative target is taken from the directory holding the link, so "file" means /d/file.
    fs.add_symlink(parse_posix("/d/link"), parse_posix("file"));
    fs.add_symlink(parse_posix("/d/dir_link"), parse_posix("/d"));
    fs.add_symlink(parse_posix("/d/dangling"), parse_posix("nowhere"));
    // The link names itself, so following it can never reach a node; status has to give up and
    // answer not_found instead of looping.
    fs.add_symlink(parse_posix("/d/loop"), parse_posix("loop"));
    struct status_case {
        const char* path;
        file_type followed;
        file_type not_followed;
    };
    // The two columns differ only where the last component is itself a link. In /d/dir_link/file
    // the link is in the middle, and symlink_status follows it too, so both columns say regular.
    const std::vector<status_case> cases = {
        {"/d/file", file_type::regular, file_type::regular},
        {"/d", file_type::directory, file_type::directory},
        {"/d/link", file_type::regular, file_type::symlink},
        {"/d/dir_link/file", file_type::regular, file_type::regular},
        {"/d/dangling", file_type::not_found, file_type::symlink},
        {"/d/loop", file_type::not_found, file_type::symlink},
        {"/d/missing", file_type::not_found, file_type::not_found},
        {"/d/file/below_a_file", file_type::not_found, file_type::not_found},
    };
    for (const status_case& c : cases) {
        SCOPED_TRACE(c.path);
        // Starts from a stale error, so status must clear it even when the answer is not_found.
        error ec = generic(std::errc::io_error);
        EXPECT_EQ(fs.status(parse_posix(c.path), ec).type, c.followed);
        EXPECT_NO_ERROR(ec);
        EXPECT_EQ(fs.symlink_status(parse_posix(c.path), ec).type, c.not_followed);
        EXPECT_NO_ERROR(ec);
    }
    error ec;
    EXPECT_EQ(fs.status(parse_windows("Q:\\x"), ec).type, file_type::not_found)
        << "an unknown drive is missing";
}

TEST(MemoryFilesystemTest, DirectoriesListTheirOwnEntriesOnly) {
    memory_filesystem fs;
    fs.add_file("/d/b", "");
    fs.add_file("/d/a/deep", "");
    fs.add_directory("/d/c");
    // Shares the leading characters "/d" without lying below that directory; a listing that
    // matched keys by bare prefix would pick it up.
    fs.add_file("/dx", "");
    error ec;
    std::unique_ptr<base_directory> dir = fs.open_directory(parse_posix("/d"), ec);
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> names;
    std::string name;
    while (!dir->at_end()) {
        if (dir->next(ec, name))
            names.push_back(name);
    }
    EXPECT_NO_ERROR(ec);
    // The entries were added as b, a, c, so this also pins the sorted order. The nested file shows
    // up only through its directory "a".
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(MemoryFilesystemTest, RenameMovesWholeTreesAndReplacesFiles) {
    memory_filesystem fs;
    fs.add_file("/d/src/inner/f", "payload");
    fs.add_file("/d/old", "old");
    fs.add_file("/d/new", "new");
    error ec;
    // Nodes are keyed by full path, so moving a directory must also rekey what lies below it:
    // /d/src/inner/f becomes /d/dst/inner/f.
    ASSERT_TRUE(fs.rename(parse_posix("/d/src"), parse_posix("/d/dst"), ec));
    EXPECT_EQ(fs.contents("/d/dst/inner/f"), "payload");
    EXPECT_FALSE(fs.exists(parse_posix("/d/src"), ec));
    ASSERT_TRUE(fs.rename(parse_posix("/d/new"), parse_posix("/d/old"), ec));
    EXPECT_EQ(fs.contents("/d/old"), "new");
    EXPECT_FALSE(fs.rename(parse_posix("/d/old"), parse_posix("/d/dst"), ec));
    EXPECT_EQ(ec, generic(std::errc::permission_denied)) << "a directory was replaced";
    // A directory cannot move into its own subtree. Only the refusal is checked here, not which
    // error comes with it.
    EXPECT_FALSE(fs.rename(parse_posix("/d/dst"), parse_posix("/d/dst/inner/x"), ec));
    EXPECT_FALSE(fs.rename(parse_posix("/d/missing"), parse_posix("/d/x"), ec));
    EXPECT_EQ(ec, generic(std::errc::no_such_file_or_directory));
}

TEST(MemoryFilesystemTest, InjectedFailuresFireAfterTheGivenCallsAndForTheGivenTimes) {
    memory_filesystem fs;
    // With after_calls 1 and times 2, the first call passes, the second and third fail, and the
    // fourth passes again.
    fs.inject_failure(op::CREATE_DIRECTORY, generic(std::errc::permission_denied), 1, 2);
    error ec;
    EXPECT_TRUE(fs.create_directory(parse_posix("/a"), ec));
    EXPECT_FALSE(fs.create_directory(parse_posix("/b"), ec));
    EXPECT_EQ(ec, generic(std::errc::permission_denied));
    EXPECT_FALSE(fs.create_directory(parse_posix("/c"), ec));
    EXPECT_TRUE(fs.create_directory(parse_posix("/d"), ec));
    // Calls that an injected fault made fail are counted as well.
    EXPECT_EQ(fs.calls(op::CREATE_DIRECTORY), 4u);

    // A silent failure returns the failure result and leaves the error alone.
    fs.inject_failure(op::CREATE_DIRECTORY, error{});
    ec.clear();
    EXPECT_FALSE(fs.create_directory(parse_posix("/e"), ec));
    EXPECT_FALSE(ec);
}

TEST(MemoryFilesystemTest, AWriteBudgetWritesWhatFitsThenFails) {
    memory_filesystem fs;
    // The first write uses 2 of the 4 bytes. The second brings 4 but only "cd" fits, so it fails
    // and leaves "abcd".
    fs.fail_write_after(4, generic(std::errc::no_space_on_device));
    error ec;
    file_handle out = fs.open_file(parse_posix("/f"), "wb", ec);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(fs.write_file(out, "ab", 2, ec));
    EXPECT_FALSE(fs.write_file(out, "cdef", 4, ec));
    EXPECT_EQ(ec, generic(std::errc::no_space_on_device));
    // Checked before the close, so the bytes that fit must reach the node even though the write
    // reported failure.
    EXPECT_EQ(fs.contents("/f"), "abcd");
    ASSERT_TRUE(fs.close_file(out, ec));
}

TEST(MemoryFilesystemTest, CreateFileOfSizeZeroLeavesAnEmptyFile) {
    memory_filesystem fs;
    error ec;
    ASSERT_TRUE(fs.create_file_of_size(parse_posix("/zero"), 0, ec));
    // contents() gives an empty optional for a missing file, which does not equal "", so this also
    // proves that the file was created.
    EXPECT_EQ(fs.contents("/zero"), "");
    ASSERT_TRUE(fs.create_file_of_size(parse_posix("/four"), 4096, ec));
    EXPECT_EQ(fs.contents("/four"), std::string(4096, '\0'));
}

} // namespace
