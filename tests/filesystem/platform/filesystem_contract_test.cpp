// The base_filesystem contract, run against every implementation on this
// platform: the native one (windows_filesystem or posix_filesystem) on real
// files in a fresh temporary folder, and the in-memory one of the tests. Cases that need the OS
// (links made outside the filesystem, sparse files, file times, permissions) skip where the
// implementation or the platform cannot set them up, and say why.
#include "memory_filesystem.h"
#include "native_filesystem_type.h"
#include "platform_support.h"
#include "test_support.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fstream>
#include <functional>
#include <optional>

namespace tarvik::test {
namespace {

using filesystem::base_filesystem;
using filesystem::error;
using filesystem::file_handle;
using filesystem::file_type;
using filesystem::path;

// What each implementation under test brings: the object, a fresh root
// folder, and the set-up steps only some of them can do.
class native_kind {
public:
    static constexpr const char* name = "native";

    // Reads temp_, so it relies on temp_ being declared, and therefore built, before root_.
    native_kind() : root_(filesystem::parse_native(temp_.path().u8string())) {}

    base_filesystem& fs() { return fs_; }
    const path& root() const { return root_; }
    // Gives the text of the path in the system's own form as UTF-8, which is what the set-up
    // helpers take and what u8path expects below.
    static std::string text(const path& p) {
        return filesystem::native_to_utf8_unchecked(filesystem::os_string(p));
    }

    // Like the other set-up steps, returns false and leaves the reason in why when the step cannot
    // be done; the tests then skip with that text.
    bool add_symlink(const path& link, const path& target, bool directory, std::string& why) {
        return make_symlink(text(link), text(target), directory, why);
    }
    bool add_sparse_file(const path& p, std::uint64_t size, std::string& why) {
        return make_sparse_file(text(p), size, why);
    }
    bool set_ticks(const path& p, std::int64_t ticks, std::string& why) {
        return set_last_write_ticks(text(p), ticks, why);
    }
    bool set_read_only(const path& p, bool read_only, std::string& why) {
        // The qualified name is needed: inside this class a plain set_read_only finds the member
        // and hides the free function.
        return tarvik::test::set_read_only(text(p), read_only, why);
    }
    bool deny_access(const path& p, bool deny, std::string& why) {
        return deny_all_access(text(p), deny, why);
    }
    // Whether a read-only file counts as read-only for this process. Root on
    // POSIX ignores the permission bits; on Windows the read-only attribute
    // is itself what the access check reads (Wine running as root keeps the
    // attribute even though the host lets it write).
    bool permissions_enforced_for(const path& read_only_file) const {
        if (native_is_windows())
            return true;
        // Append mode neither truncates nor writes, so the probe leaves the content alone. The
        // file must already exist, because this mode would create a missing one. If it opens, the
        // process is not bound by the permission bits and the calling test skips.
        std::ofstream probe(std::filesystem::u8path(text(read_only_file)), std::ios::app);
        return !probe.is_open();
    }
    // Takes a path inside the locked folder, because what matters is whether the process may pass
    // through the folder. Any result other than permission_denied, a missing child included,
    // counts as not enforced.
    bool permissions_enforced_on_folder(const path& locked_child) const {
        std::error_code ec;
        (void)std::filesystem::status(std::filesystem::u8path(text(locked_child)), ec);
        return ec == std::errc::permission_denied;
    }
    // Asks the system whether both names lead to the same folder, since the current folder can
    // come back spelled differently, for instance with links resolved. An error while asking gives
    // false.
    bool same_place(const path& a, const path& b) const {
        std::error_code ec;
        return std::filesystem::equivalent(std::filesystem::u8path(text(a)),
                                           std::filesystem::u8path(text(b)), ec);
    }
    // The error expected from opening a missing file through a path of more than 300 characters,
    // which depends on the platform.
    int long_missing_errno() const { return long_missing_path_errno(); }
    bool long_absolute_fails() const { return absolute_has_path_limit(); }

private:
    // Must stay the first member: root_ is initialised from it, and being destroyed last it
    // outlives the filesystem object that works inside it.
    ScopedTempDir temp_;
    native_filesystem_type fs_;
    path root_;
};

// Offers the same members as native_kind, because the typed tests are compiled against both. Steps
// it cannot perform return false with a reason, so the tests that need them skip.
class memory_kind {
public:
    static constexpr const char* name = "memory";

    // The tests write straight below the root, so the folder has to exist before the first of them
    // runs.
    memory_kind() : root_(filesystem::parse_posix("/contract")) { fs_.add_directory(root_); }

    base_filesystem& fs() { return fs_; }
    const path& root() const { return root_; }

    // The directory flag matters only to systems that keep separate link types, as Windows does,
    // so it is ignored here. The step cannot fail, so the link tests do run for this kind.
    bool add_symlink(const path& link, const path& target, bool, std::string&) {
        fs_.add_symlink(link, target);
        return true;
    }
    bool add_sparse_file(const path&, std::uint64_t, std::string& why) {
        why = "in-memory files hold every byte";
        return false;
    }
    bool set_ticks(const path&, std::int64_t, std::string& why) {
        why = "the in-memory filesystem keeps its own clock";
        return false;
    }
    bool set_read_only(const path&, bool, std::string& why) {
        why = "the in-memory filesystem has no permissions";
        return false;
    }
    bool deny_access(const path&, bool, std::string& why) {
        why = "the in-memory filesystem has no permissions";
        return false;
    }
    // Not reached in practice, since set_read_only and deny_access already made the test skip, but
    // the shared test bodies need both functions in order to compile.
    bool permissions_enforced_for(const path&) const { return false; }
    bool permissions_enforced_on_folder(const path&) const { return false; }
    // Compares spelling only, after resolving dots; links are not followed.
    bool same_place(const path& a, const path& b) const {
        return filesystem::lexically_normal(a) == filesystem::lexically_normal(b);
    }
    // No length limit applies here, so a very long missing path is reported like a short one.
    int long_missing_errno() const { return ENOENT; }
    bool long_absolute_fails() const { return false; }

private:
    memory_filesystem fs_;
    path root_;
};

// Includes the category because the same number can mean different things in the generic and the
// system category.
std::string describe(const error& ec) {
    return std::to_string(ec.value()) + " (" + ec.category().name() + "): " + ec.message();
}

// The error every "leaves the error as it was" check starts from.
error sentinel() {
    // A nonzero start value lets a test tell a cleared error from an untouched one, which an empty
    // error could not. No test expects this code as a genuine result.
    return std::make_error_code(std::errc::interrupted);
}

// GoogleTest builds a new fixture for each test, so every test starts with its own Kind and an
// empty root folder. The tests write this-> because members of a base that depends on the type
// parameter are not found by plain name.
template <class Kind>
class FilesystemContract : public ::testing::Test {
protected:
    path at(std::string_view relative) const { return filesystem::join(kind.root(), relative); }

    // Creates or replaces the file; the folder above it must exist. A failed ASSERT leaves only
    // this helper, so the test that called it carries on with the failure recorded.
    void write(const path& p, const std::string& bytes) {
        error ec;
        file_handle file = fs.open_file(p, "wb", ec);
        ASSERT_NE(file, nullptr) << describe(ec);
        ASSERT_TRUE(fs.write_file(file, bytes.data(), bytes.size(), ec)) << describe(ec);
        ASSERT_TRUE(fs.close_file(file, ec)) << describe(ec);
    }

    void make_directory(const path& p) {
        error ec;
        ASSERT_TRUE(fs.create_directory(p, ec)) << describe(ec);
    }

    // The whole file through the filesystem's own stream calls.
    std::optional<std::string> read_all(const path& p) {
        error ec;
        file_handle file = fs.open_file(p, "rb", ec);
        // No value means the file could not be opened, which keeps that case apart from an empty
        // file.
        if (!file)
            return std::nullopt;
        std::string bytes;
        std::vector<std::uint8_t> buffer;
        // Both conditions are needed: read_file returns false on an error, but at the end of the
        // file it returns true with an empty buffer. Each call replaces the buffer, so it is
        // appended whole. A file of 70000 bytes takes 17 reads of 4096, one of 368 and a last
        // empty one.
        while (fs.read_file(file, buffer, 4096, ec) && !buffer.empty())
            bytes.append(buffer.begin(), buffer.end());
        fs.close_file(file, ec);
        return bytes;
    }

    // Names of a listing, sorted, with the listing's rules checked on the way.
    std::vector<std::string> list(const path& p) {
        error ec;
        std::unique_ptr<filesystem::base_directory> dir = fs.open_directory(p, ec);
        std::vector<std::string> names;
        // open_directory hands back an object even when opening failed, so the pointer alone does
        // not show success.
        if (!dir || ec) {
            ADD_FAILURE() << "cannot list " << filesystem::generic_string(p) << ": "
                          << describe(ec);
            return names;
        }
        std::string name;
        while (dir->next(ec, name)) {
            // Having delivered the last name does not set at_end; only the following call, which
            // returns false, does.
            EXPECT_FALSE(dir->at_end()) << "at_end before the listing ran out";
            names.push_back(name);
        }
        EXPECT_FALSE(ec) << describe(ec);
        EXPECT_TRUE(dir->at_end());
        // Directory order differs between filesystems, so the names are sorted to make comparisons
        // stable.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Follows links and drops the error, for checks where only the type matters.
    file_type status_of(const path& p) {
        error ec;
        return fs.status(p, ec).type;
    }

    Kind kind;
    // Refers into kind, so it must be declared after it.
    base_filesystem& fs = kind.fs();
};

struct KindNames {
    template <class T>
    static std::string GetName(int) {
        // Puts "native" or "memory" into the test names where GoogleTest would otherwise show the
        // index of the type.
        return T::name;
    }
};

using Kinds = ::testing::Types<native_kind, memory_kind>;
TYPED_TEST_SUITE(FilesystemContract, Kinds, KindNames);

// ---- status, symlink_status, exists ------------------------------------

TYPED_TEST(FilesystemContract, MissingPathsAreNotFoundWithoutAnError) {
    // The file is there for the third path below, which uses it as if it were a folder. POSIX
    // systems have a separate error for that, yet it must count as not found like the other two.
    this->write(this->at("file.txt"), "x");
    for (const char* missing : {"missing.txt", "missing_dir/child.txt", "file.txt/child"}) {
        SCOPED_TRACE(missing);
        const path p = this->at(missing);
        error ec = sentinel();
        EXPECT_EQ(this->fs.status(p, ec).type, file_type::not_found);
        EXPECT_NO_ERROR(ec);
        ec = sentinel();
        EXPECT_EQ(this->fs.symlink_status(p, ec).type, file_type::not_found);
        EXPECT_NO_ERROR(ec);
        ec = sentinel();
        EXPECT_FALSE(this->fs.exists(p, ec));
        EXPECT_EQ(ec, sentinel()) << "a missing path is no error, and exists leaves it alone";
    }
}

TYPED_TEST(FilesystemContract, StatusTellsFilesFromDirectories) {
    this->write(this->at("file.txt"), "x");
    this->make_directory(this->at("dir"));
    const std::pair<const char*, file_type> cases[] = {{"file.txt", file_type::regular},
                                                       {"dir", file_type::directory}};
    for (const auto& [name, type] : cases) {
        SCOPED_TRACE(name);
        error ec = sentinel();
        const filesystem::file_status st = this->fs.status(this->at(name), ec);
        EXPECT_EQ(st.type, type);
        // Files and folders are both expected to carry this one value, so it says nothing about
        // actual access rights; is_writable is the call that answers that.
        EXPECT_EQ(st.permissions, 0xFFFFu);
        EXPECT_NO_ERROR(ec);
        ec = sentinel();
        EXPECT_EQ(this->fs.symlink_status(this->at(name), ec).type, type);
        EXPECT_NO_ERROR(ec);
        ec = sentinel();
        // When the entry exists the error is cleared, whereas for a missing path exists leaves it
        // as it was.
        EXPECT_TRUE(this->fs.exists(this->at(name), ec));
        EXPECT_NO_ERROR(ec);
    }
}

TYPED_TEST(FilesystemContract, DanglingLinkIsNotFoundButStillThere) {
    std::string why;
    // The target is never created, so the link leads nowhere from the start.
    if (!this->kind.add_symlink(this->at("dangling"), this->at("nowhere"), false, why))
        GTEST_SKIP() << "cannot make a symbolic link here: " << why;
    error ec = sentinel();
    EXPECT_EQ(this->fs.status(this->at("dangling"), ec).type, file_type::not_found);
    EXPECT_NO_ERROR(ec);
    EXPECT_EQ(this->fs.symlink_status(this->at("dangling"), ec).type, file_type::symlink);
    EXPECT_NO_ERROR(ec);
    // exists agrees with symlink_status here and not with status: the link itself counts as
    // present although its target is missing.
    EXPECT_TRUE(this->fs.exists(this->at("dangling"), ec));
    EXPECT_EQ(this->fs.read_symlink(this->at("dangling"), ec), this->at("nowhere"));
    EXPECT_NO_ERROR(ec);

    // remove_file_if_exists must see the link itself, not its missing target.
    EXPECT_TRUE(this->fs.remove_file_if_exists(this->at("dangling"), ec)) << describe(ec);
    EXPECT_EQ(this->fs.symlink_status(this->at("dangling"), ec).type, file_type::not_found);
}

TYPED_TEST(FilesystemContract, LinkToDirectoryIsFollowedByStatusOnly) {
    this->make_directory(this->at("real"));
    this->write(this->at("real/inside.txt"), "x");
    std::string why;
    // The flag says that the target is a folder, which Windows needs to know when the link is
    // made.
    if (!this->kind.add_symlink(this->at("link"), this->at("real"), true, why))
        GTEST_SKIP() << "cannot make a symbolic link here: " << why;
    error ec;
    EXPECT_EQ(this->fs.status(this->at("link"), ec).type, file_type::directory);
    EXPECT_EQ(this->fs.symlink_status(this->at("link"), ec).type, file_type::symlink);
    EXPECT_EQ(this->fs.read_symlink(this->at("link"), ec), this->at("real")) << describe(ec);
    // A link in the middle of a path is followed as well, so the file is reached through it.
    EXPECT_EQ(this->status_of(this->at("link/inside.txt")), file_type::regular);
}

TYPED_TEST(FilesystemContract, ReadSymlinkOfAPlainFileFails) {
    this->write(this->at("file.txt"), "x");
    error ec;
    // Failure is shown by an empty path together with a set error.
    EXPECT_EQ(this->fs.read_symlink(this->at("file.txt"), ec), path{});
    EXPECT_TRUE(ec);
}

TYPED_TEST(FilesystemContract, UnreachablePathIsAStatusError) {
    this->make_directory(this->at("locked"));
    this->write(this->at("locked/inner.txt"), "x");
    std::string why;
    // The folder is locked only after the inner file has been written, since nothing could be
    // created in it afterwards.
    if (!this->kind.deny_access(this->at("locked"), true, why))
        GTEST_SKIP() << why;
    if (!this->kind.permissions_enforced_on_folder(this->at("locked/inner.txt"))) {
        // Unlocks before skipping, so that the temporary folder can still be cleaned up.
        this->kind.deny_access(this->at("locked"), false, why);
        GTEST_SKIP() << "folder permissions are not enforced for this user (root, or Wine "
                        "running as root)";
    }
    error ec;
    const file_type type = this->fs.status(this->at("locked/inner.txt"), ec).type;
    // The result is already stored in type and ec, so access is given back before any check runs.
    // This call reports through why and leaves ec alone.
    this->kind.deny_access(this->at("locked"), false, why);
    EXPECT_EQ(type, file_type::status_error);
    // The raw code may belong to the platform's own category, so it is translated before being
    // compared with a portable one.
    EXPECT_EQ(filesystem::portable_condition(ec), std::errc::permission_denied) << describe(ec);
}

// ---- directory listing ---------------------------------------------------

TYPED_TEST(FilesystemContract, EmptyDirectoryYieldsNoName) {
    this->make_directory(this->at("empty"));
    error ec = sentinel();
    auto dir = this->fs.open_directory(this->at("empty"), ec);
    ASSERT_NE(dir, nullptr);
    ASSERT_NO_ERROR(ec);
    // Even an empty folder is not at its end until next has been called once.
    EXPECT_FALSE(dir->at_end());
    // The old text shows that next empties the name when it finds nothing, so a caller cannot
    // mistake the previous name for a new one.
    std::string name = "stale";
    ec = sentinel();
    EXPECT_FALSE(dir->next(ec, name)) << "delivered " << name;
    EXPECT_NO_ERROR(ec);
    EXPECT_EQ(name, "");
    EXPECT_TRUE(dir->at_end());
}

TYPED_TEST(FilesystemContract, ListingEndsOnlyAfterTheCallThatFindsNothing) {
    this->write(this->at("a.txt"), "a");
    // Names starting with a dot are listed like others, while the system's own "." and ".."
    // entries must not appear in the result.
    this->write(this->at(".hidden"), "h");
    this->make_directory(this->at("sub"));
    // list() checks at_end after every name and at the end.
    EXPECT_EQ(this->list(this->kind.root()), (std::vector<std::string>{".hidden", "a.txt", "sub"}));
}

TYPED_TEST(FilesystemContract, ListingOfMissingDirectoryFailsAndStaysFailed) {
    error ec;
    auto dir = this->fs.open_directory(this->at("missing"), ec);
    ASSERT_NE(dir, nullptr) << "the listing object comes back even when opening failed";
    EXPECT_EQ(filesystem::portable_condition(ec), std::errc::no_such_file_or_directory)
        << describe(ec);
    EXPECT_TRUE(dir->at_end());
    std::string name = "stale";
    // Calling next on a listing that never opened replaces the error with invalid_argument, so the
    // reason for the failed open has to be read before this call.
    EXPECT_FALSE(dir->next(ec, name));
    EXPECT_EQ(ec, std::errc::invalid_argument) << describe(ec);
    EXPECT_EQ(name, "");
}

// ---- is_writable -----------------------------------------------------------

TYPED_TEST(FilesystemContract, WritableDirectoryLeavesNoProbeBehind) {
    error ec = sentinel();
    EXPECT_TRUE(this->fs.is_writable(this->kind.root(), ec));
    EXPECT_NO_ERROR(ec);
    // The root was empty before the check, so a probe file that is_writable left there would show
    // up in this listing.
    EXPECT_EQ(this->list(this->kind.root()), std::vector<std::string>{});
}

TYPED_TEST(FilesystemContract, WritabilityOfFilesAndMissingPaths) {
    this->write(this->at("file.txt"), "x");
    error ec = sentinel();
    EXPECT_TRUE(this->fs.is_writable(this->at("file.txt"), ec));
    EXPECT_NO_ERROR(ec);
    // The access check cannot tell "missing" apart; it reports EIO.
    EXPECT_FALSE(this->fs.is_writable(this->at("missing.txt"), ec));
    // Comparing with make_error_code demands the same number and the generic category, which is
    // stricter than comparing with std::errc, where an equivalent system code would match too.
    EXPECT_EQ(ec, std::make_error_code(std::errc::io_error)) << describe(ec);
    EXPECT_EQ(this->read_all(this->at("file.txt")), "x") << "the check must not touch the file";
}

TYPED_TEST(FilesystemContract, ReadOnlyFileIsNotWritable) {
    this->write(this->at("locked.txt"), "x");
    std::string why;
    if (!this->kind.set_read_only(this->at("locked.txt"), true, why))
        GTEST_SKIP() << why;
    // Setting the attribute is not enough: for root on POSIX the file stays writable, and the
    // expectation below would not hold.
    if (!this->kind.permissions_enforced_for(this->at("locked.txt")))
        GTEST_SKIP() << "read-only files stay writable for this user (root)";
    error ec;
    EXPECT_FALSE(this->fs.is_writable(this->at("locked.txt"), ec));
    EXPECT_EQ(ec, std::make_error_code(std::errc::permission_denied)) << describe(ec);
    // Windows refuses to delete a read-only file, so the attribute is removed again for the
    // clean-up.
    this->kind.set_read_only(this->at("locked.txt"), false, why);
}

// ---- sizes -------------------------------------------------------------------

TYPED_TEST(FilesystemContract, CreateFileOfSizeGivesThatManyZeroBytes) {
    // Each round starts from 10000 bytes of x, so all three sizes must shorten the file. At 4096
    // the old bytes must also have become zeros, as keeping the first 4096 of them would give the
    // right size but the wrong content.
    for (const std::uint32_t size : {0u, 1u, 4096u}) {
        SCOPED_TRACE(size);
        const path p = this->at("sized.bin");
        // A longer file already there must be cut down, not kept.
        this->write(p, std::string(10000, 'x'));
        error ec;
        ASSERT_TRUE(this->fs.create_file_of_size(p, size, ec)) << describe(ec);
        EXPECT_EQ(this->fs.file_size(p, ec), static_cast<std::int32_t>(size)) << describe(ec);
        EXPECT_EQ(this->read_all(p), std::string(size, '\0'));
    }
}

TYPED_TEST(FilesystemContract, SizesBeyond32BitsAreErrorsNotWrappedNumbers) {
    struct sized {
        std::uint64_t bytes;
        bool fits;
    };
    // 4 GiB + 4096 would read back as 4096 if cut to 32 bits.
    const sized cases[] = {{INT32_MAX, true}, {2147483648ull, false}, {4294971392ull, false}};
    for (const sized& c : cases) {
        SCOPED_TRACE(c.bytes);
        const path p = this->at("sparse.bin");
        std::string why;
        // Leaves the whole test, not just this row, so the in-memory kind skips at the first size.
        if (!this->kind.add_sparse_file(p, c.bytes, why))
            GTEST_SKIP() << why;
        error ec;
        const std::int32_t expected = c.fits ? static_cast<std::int32_t>(c.bytes) : -1;
        EXPECT_EQ(this->fs.file_size(p, ec), expected);
        if (c.fits)
            EXPECT_NO_ERROR(ec);
        else
            EXPECT_EQ(ec, std::errc::value_too_large) << describe(ec);

        file_handle file = this->fs.open_file(p, "rb", ec);
        ASSERT_NE(file, nullptr) << describe(ec);
        // handle_size does not clear an earlier error, so ec has to be empty beforehand for the
        // no-error check to mean something.
        ec.clear();
        EXPECT_EQ(this->fs.handle_size(file, ec), expected);
        if (c.fits)
            EXPECT_NO_ERROR(ec);
        else
            EXPECT_EQ(ec, std::errc::value_too_large) << describe(ec);
        // Closed before removal because Windows may refuse to delete an open file; the removal
        // lets the next size start without a file.
        this->fs.close_file(file, ec);
        this->fs.remove_file(p, ec);
    }
}

TYPED_TEST(FilesystemContract, HandleSizeKeepsTheStreamPosition) {
    this->write(this->at("digits.txt"), "0123456789");
    error ec;
    file_handle file = this->fs.open_file(this->at("digits.txt"), "rb", ec);
    ASSERT_NE(file, nullptr) << describe(ec);
    ASSERT_TRUE(this->fs.seek_file(file, 4, ec)) << describe(ec);
    // A size found by moving to the end must put the position back. It was 4 before the call, so
    // the next three bytes have to be "456" and not the end of the file.
    EXPECT_EQ(this->fs.handle_size(file, ec), 10);
    std::vector<std::uint8_t> buffer;
    ASSERT_TRUE(this->fs.read_file(file, buffer, 3, ec)) << describe(ec);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "456");
    EXPECT_TRUE(this->fs.close_file(file, ec));
    // Closing also resets the caller's handle, so it cannot be used again by mistake.
    EXPECT_EQ(file, nullptr);
}

TYPED_TEST(FilesystemContract, FileSizeOfMissingFileOrFolderFails) {
    this->make_directory(this->at("dir"));
    for (const char* name : {"missing.txt", "dir"}) {
        SCOPED_TRACE(name);
        error ec;
        // Failure is -1 because 0 is the valid size of an empty file. A folder counts as having no
        // size.
        EXPECT_EQ(this->fs.file_size(this->at(name), ec), -1);
        EXPECT_TRUE(ec);
    }
}

// ---- streams -------------------------------------------------------------------

TYPED_TEST(FilesystemContract, BinaryBytesSurviveTheRoundTrip) {
    // The length is given because the data begins with a zero byte, where a plain C string would
    // end. Line ends and the 1A byte are what a stream in Windows text mode would change or stop
    // at, so this shows that "b" reaches the stream.
    const std::string bytes("\0\r\n\x1a\xff\n\r", 7);
    this->write(this->at("bytes.bin"), bytes);
    EXPECT_EQ(this->read_all(this->at("bytes.bin")), bytes);
}

TYPED_TEST(FilesystemContract, ReadAtEndOfFileIsAnEmptySuccess) {
    this->write(this->at("four.txt"), "abcd");
    error ec;
    file_handle file = this->fs.open_file(this->at("four.txt"), "rb", ec);
    ASSERT_NE(file, nullptr) << describe(ec);
    std::vector<std::uint8_t> buffer;
    ec = sentinel();
    // Asking for 10 bytes of a 4-byte file succeeds with the 4 that are there, so a caller has to
    // look at the buffer's size and not only at the result.
    ASSERT_TRUE(this->fs.read_file(file, buffer, 10, ec));
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "abcd") << "a short file is no error";
    // The end of the file is told by a true result with an empty buffer, the condition on which
    // the loop in read_all stops.
    ASSERT_TRUE(this->fs.read_file(file, buffer, 10, ec));
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(ec, sentinel()) << "a successful read leaves the error as it was";
    this->fs.close_file(file, ec);
}

// Successful stream operations leave the caller's error alone; the calls that
// open, close and name things clear it.
TYPED_TEST(FilesystemContract, SuccessLeavesOrClearsTheErrorAsEachOperationSays) {
    error ec = sentinel();
    file_handle file = this->fs.open_file(this->at("stream.bin"), "wb", ec);
    ASSERT_NE(file, nullptr) << describe(ec);
    EXPECT_NO_ERROR(ec) << "open_file clears";

    ec = sentinel();
    EXPECT_TRUE(this->fs.write_file(file, "abcdef", 6, ec));
    EXPECT_EQ(ec, sentinel()) << "write_file leaves it";
    EXPECT_TRUE(this->fs.seek_file(file, 2, ec));
    EXPECT_EQ(ec, sentinel()) << "seek_file leaves it";
    EXPECT_EQ(this->fs.handle_size(file, ec), 6);
    EXPECT_EQ(ec, sentinel()) << "handle_size leaves it";
    EXPECT_TRUE(this->fs.close_file(file, ec));
    EXPECT_NO_ERROR(ec) << "close_file clears";
    EXPECT_EQ(file, nullptr);

    struct Case {
        const char* name;
        std::function<bool(error&)> call;
    };
    // The order of the rows matters, because they share files: "sized" is created, renamed to
    // "moved" and then removed, and "d" must be created before it can be removed. The first row
    // relies on the 6 bytes written above.
    const Case clearing[] = {
        {"file_size", [&](error& e) { return this->fs.file_size(this->at("stream.bin"), e) == 6; }},
        {"create_directory", [&](error& e) { return this->fs.create_directory(this->at("d"), e); }},
        {"create_file_of_size",
         [&](error& e) { return this->fs.create_file_of_size(this->at("sized"), 3, e); }},
        {"rename",
         [&](error& e) { return this->fs.rename(this->at("sized"), this->at("moved"), e); }},
        {"remove_file", [&](error& e) { return this->fs.remove_file(this->at("moved"), e); }},
        {"remove_directory", [&](error& e) { return this->fs.remove_directory(this->at("d"), e); }},
        {"current_path", [&](error& e) { return !this->fs.current_path(e).empty(); }},
        {"temp_directory_path", [&](error& e) { return !this->fs.temp_directory_path(e).empty(); }},
    };
    for (const Case& c : clearing) {
        SCOPED_TRACE(c.name);
        // Set anew for each row, so that every call has to clear the error itself and cannot
        // profit from the one before.
        ec = sentinel();
        EXPECT_TRUE(c.call(ec)) << describe(ec);
        EXPECT_NO_ERROR(ec);
    }
}

TYPED_TEST(FilesystemContract, NullHandlesAreRefused) {
    file_handle none = nullptr;
    std::vector<std::uint8_t> buffer;
    error ec;
    EXPECT_FALSE(this->fs.read_file(none, buffer, 1, ec));
    EXPECT_EQ(ec, std::errc::invalid_argument);
    ec.clear();
    EXPECT_FALSE(this->fs.seek_file(none, 0, ec));
    EXPECT_EQ(ec, std::errc::invalid_argument);
    ec.clear();
    // The size call has no boolean to return, so a refused handle gives -1, as any other failure
    // does.
    EXPECT_EQ(this->fs.handle_size(none, ec), -1);
    EXPECT_EQ(ec, std::errc::invalid_argument);
    ec = sentinel();
    // close_file sets the handle to null, so closing the same variable twice is allowed and leaves
    // the error alone.
    EXPECT_TRUE(this->fs.close_file(none, ec)) << "closing nothing succeeds";
    EXPECT_EQ(ec, sentinel());
    // With zero bytes to write the handle is not needed, so a null one is accepted here although
    // reading through it is refused.
    EXPECT_TRUE(this->fs.write_file(none, "", 0, ec)) << "writing nothing succeeds";
}

TYPED_TEST(FilesystemContract, OpeningAMissingFileSaysWhy) {
    error ec;
    EXPECT_EQ(this->fs.open_file(this->at("missing.txt"), "rb", ec), nullptr);
    EXPECT_EQ(ec, std::make_error_code(std::errc::no_such_file_or_directory)) << describe(ec);

    // About 300 characters in all, no single name longer than 50.
    path deep = this->kind.root();
    // Each turn adds 50 characters, a separator and 49 letters. A root of 30 characters takes six
    // turns and ends at 330. None of these folders is created, so the open fails on any platform.
    while (filesystem::native_string(deep).size() < 300)
        deep = filesystem::join(deep, std::string(49, 'd'));
    deep = filesystem::join(deep, "file.txt");
    EXPECT_EQ(this->fs.open_file(deep, "rb", ec), nullptr);
    // The number differs between kinds, but the category must be the generic one in each case.
    EXPECT_EQ(ec, error(this->kind.long_missing_errno(), std::generic_category())) << describe(ec);
}

// ---- folders -------------------------------------------------------------------

TYPED_TEST(FilesystemContract, CreateDirectoryCountsAnythingExistingAsSuccess) {
    this->write(this->at("file.txt"), "x");
    error ec = sentinel();
    EXPECT_TRUE(this->fs.create_directory(this->at("new"), ec));
    EXPECT_NO_ERROR(ec);
    EXPECT_EQ(this->status_of(this->at("new")), file_type::directory);
    // An existing regular file counts as success too, and it stays a file. A caller that needs a
    // folder therefore has to check the type afterwards.
    for (const char* existing : {"new", "file.txt"}) {
        SCOPED_TRACE(existing);
        ec = sentinel();
        EXPECT_TRUE(this->fs.create_directory(this->at(existing), ec));
        EXPECT_NO_ERROR(ec);
    }
    EXPECT_EQ(this->status_of(this->at("file.txt")), file_type::regular);

    // Only the last level is created; a missing parent is an error here, whereas
    // create_directories builds it.
    EXPECT_FALSE(this->fs.create_directory(this->at("missing/child"), ec));
    EXPECT_EQ(filesystem::portable_condition(ec), std::errc::no_such_file_or_directory)
        << describe(ec);
}

TYPED_TEST(FilesystemContract, CreateDirectoriesBuildsTheChainOnce) {
    error ec;
    ASSERT_TRUE(this->fs.create_directories(this->at("a/b/c"), ec)) << describe(ec);
    EXPECT_EQ(this->status_of(this->at("a/b/c")), file_type::directory);
    // A chain that is already complete is a success and reports no error.
    EXPECT_TRUE(this->fs.create_directories(this->at("a/b/c"), ec)) << describe(ec);
    EXPECT_NO_ERROR(ec);

    this->write(this->at("file.txt"), "x");
    // The chain runs through a regular file. create_directory on its own would accept that file as
    // already there, so the call for the whole chain has to report that it is no folder.
    EXPECT_FALSE(this->fs.create_directories(this->at("file.txt/sub/leaf"), ec));
    EXPECT_EQ(ec, std::make_error_code(std::errc::not_a_directory)) << describe(ec);
}

// Restores the current folder, which is process-wide, whatever the test does.
class current_path_guard {
public:
    // Keeps a reference, so the filesystem must outlive the guard. The folder to return to is read
    // now, before the test changes it.
    explicit current_path_guard(base_filesystem& fs) : fs_(fs) {
        error ec;
        saved_ = fs_.current_path(ec);
    }
    // Runs on an early return from a failed ASSERT as well. The error stays local because a
    // destructor has nobody to report it to.
    ~current_path_guard() {
        error ec;
        fs_.set_current_path(saved_, ec);
    }
    // A copy would restore the folder a second time, perhaps after something else had changed it.
    current_path_guard(const current_path_guard&) = delete;
    current_path_guard& operator=(const current_path_guard&) = delete;

private:
    base_filesystem& fs_;
    path saved_;
};

TYPED_TEST(FilesystemContract, RelativePathsStartAtTheCurrentFolder) {
    // As a local of the test body it is destroyed before the fixture, so the process has left the
    // temporary folder by the time that folder is deleted.
    current_path_guard guard(this->fs);
    error ec;
    ASSERT_TRUE(this->fs.set_current_path(this->kind.root(), ec)) << describe(ec);
    // Later results are compared with this value and not with the root, because the system may
    // spell the same folder differently.
    const path current = this->fs.current_path(ec);
    ASSERT_NO_ERROR(ec);
    EXPECT_TRUE(this->kind.same_place(current, this->kind.root()))
        << filesystem::generic_string(current);

    // The log set-up: a relative folder chain made from the current folder.
    ASSERT_TRUE(this->fs.create_directories(filesystem::parse_posix("logs/today"), ec))
        << describe(ec);
    // Looks the chain up through the full path, which shows that the relative one really began at
    // the folder set above.
    EXPECT_EQ(this->status_of(this->at("logs/today")), file_type::directory);

    // The "." is dropped and ".." cancels y, leaving x/z below the current folder. The path does
    // not have to exist.
    EXPECT_EQ(this->fs.absolute(filesystem::parse_posix("x/./y/../z"), ec),
              filesystem::join(current, "x/z"));
    EXPECT_NO_ERROR(ec);

    EXPECT_FALSE(this->fs.set_current_path(this->at("missing"), ec));
    EXPECT_EQ(filesystem::portable_condition(ec), std::errc::no_such_file_or_directory)
        << describe(ec);
}

TYPED_TEST(FilesystemContract, AbsoluteNormalisesAndRefusesWhatItCannotHold) {
    error ec;
    EXPECT_EQ(this->fs.absolute(this->at("x/./y/../z"), ec), this->at("x/z"));
    EXPECT_NO_ERROR(ec);

    path deep = this->kind.root();
    while (filesystem::native_string(deep).size() < 300)
        deep = filesystem::join(deep, std::string(49, 'd'));
    const path result = this->fs.absolute(deep, ec);
    // Where the platform limits the length, the call must fail as a whole with an empty path;
    // elsewhere the same long path comes back unchanged, though none of its folders exist.
    if (this->kind.long_absolute_fails()) {
        EXPECT_EQ(result, path{}) << "a cut-off name must not come back";
        EXPECT_EQ(ec, std::errc::filename_too_long) << describe(ec);
    } else {
        EXPECT_EQ(result, deep);
        EXPECT_NO_ERROR(ec);
    }
}

TYPED_TEST(FilesystemContract, RemoveDirectoryRemovesOnlyEmptyFolders) {
    this->make_directory(this->at("empty"));
    this->make_directory(this->at("full"));
    this->write(this->at("full/file.txt"), "x");
    error ec;
    EXPECT_TRUE(this->fs.remove_directory(this->at("empty"), ec)) << describe(ec);
    EXPECT_EQ(this->status_of(this->at("empty")), file_type::not_found);

    EXPECT_FALSE(this->fs.remove_directory(this->at("full"), ec));
    // Systems have their own codes for a folder that is not empty, so the code is translated
    // before the comparison.
    EXPECT_EQ(filesystem::portable_condition(ec), std::errc::directory_not_empty) << describe(ec);
    // The refused removal must not have deleted the content on the way.
    EXPECT_EQ(this->status_of(this->at("full/file.txt")), file_type::regular);

    EXPECT_FALSE(this->fs.remove_directory(this->at("missing"), ec));
    EXPECT_EQ(filesystem::portable_condition(ec), std::errc::no_such_file_or_directory)
        << describe(ec);
}

// ---- files ---------------------------------------------------------------------

TYPED_TEST(FilesystemContract, RenameReplacesTheTarget) {
    this->write(this->at("new.txt"), "new");
    this->write(this->at("old.txt"), "old");
    error ec;
    // The target already exists, and being replaced without an error is the point of this call.
    ASSERT_TRUE(this->fs.rename(this->at("new.txt"), this->at("old.txt"), ec)) << describe(ec);
    EXPECT_EQ(this->read_all(this->at("old.txt")), "new");
    EXPECT_EQ(this->status_of(this->at("new.txt")), file_type::not_found);

    // The source is gone after the first rename, so this one must fail, and the check below shows
    // that a failed rename leaves the existing target as it was.
    EXPECT_FALSE(this->fs.rename(this->at("new.txt"), this->at("old.txt"), ec));
    EXPECT_EQ(filesystem::portable_condition(ec), std::errc::no_such_file_or_directory)
        << describe(ec);
    EXPECT_EQ(this->read_all(this->at("old.txt")), "new");
}

TYPED_TEST(FilesystemContract, RemovingFiles) {
    this->write(this->at("file.txt"), "x");
    this->make_directory(this->at("dir"));
    error ec;
    EXPECT_TRUE(this->fs.remove_file(this->at("file.txt"), ec)) << describe(ec);
    EXPECT_EQ(this->status_of(this->at("file.txt")), file_type::not_found);

    // The second removal finds nothing: remove_file reports that as an error, while
    // remove_file_if_exists below treats the same state as success and clears the error.
    EXPECT_FALSE(this->fs.remove_file(this->at("file.txt"), ec));
    EXPECT_EQ(filesystem::portable_condition(ec), std::errc::no_such_file_or_directory)
        << describe(ec);
    ec = sentinel();
    EXPECT_TRUE(this->fs.remove_file_if_exists(this->at("file.txt"), ec));
    EXPECT_NO_ERROR(ec);

    EXPECT_FALSE(this->fs.remove_file(this->at("dir"), ec)) << "a folder is no file";
    EXPECT_TRUE(ec);
    EXPECT_EQ(this->status_of(this->at("dir")), file_type::directory);
}

TYPED_TEST(FilesystemContract, CopyFileLeavesNoTemporaryBehind) {
    this->write(this->at("source.bin"), std::string(70000, 'c'));
    // The shorter old content shows that the copy replaces an existing target and takes on the new
    // length.
    this->write(this->at("target.bin"), "old");
    error ec;
    ASSERT_TRUE(this->fs.copy_file(this->at("source.bin"), this->at("target.bin"), 0, ec))
        << describe(ec);
    EXPECT_EQ(this->read_all(this->at("target.bin")), std::string(70000, 'c'));
    // Any extra name in the listing would be a temporary file left over from the copy.
    EXPECT_EQ(this->list(this->kind.root()),
              (std::vector<std::string>{"source.bin", "target.bin"}));
}

TYPED_TEST(FilesystemContract, LastWriteTimeCountsTicksSince1970AtMicroseconds) {
    this->write(this->at("stamped.txt"), "x");
    struct stamp {
        std::int64_t set;
        std::int64_t expected;
    };
    // A second has 10000000 ticks, so 15000000 is 1.5 seconds and a microsecond is 10 ticks. In
    // the last row the final digit 7 is less than a microsecond and is cut off, giving a value
    // that ends in 560.
    const stamp cases[] = {
        {15000000, 15000000},                   // 1970-01-01 00:00:01.5
        {-7500000, -7500000},                   // 0.75 s before 1970
        {10000000001234567, 10000000001234560}, // 2001-09-09, below a microsecond cut off
    };
    for (const stamp& c : cases) {
        SCOPED_TRACE(c.set);
        std::string why;
        if (!this->kind.set_ticks(this->at("stamped.txt"), c.set, why))
            GTEST_SKIP() << why;
        error ec = sentinel();
        EXPECT_EQ(this->fs.last_write_time(this->at("stamped.txt"), ec), c.expected);
        EXPECT_NO_ERROR(ec);
    }
    error ec;
    // Zero is also the valid time of 1970 itself, so only the error tells a failure from that
    // moment.
    EXPECT_EQ(this->fs.last_write_time(this->at("missing.txt"), ec), 0);
    EXPECT_TRUE(ec);
}

TYPED_TEST(FilesystemContract, SpaceWalksUpToAnExistingFolder) {
    this->write(this->at("file.txt"), "x");
    error ec;
    const filesystem::space_info here = this->fs.space(this->kind.root(), ec);
    ASSERT_NO_ERROR(ec);
    ASSERT_TRUE(here.valid);
    EXPECT_GT(here.capacity, 0u);
    // Only bounds are checked, as the real numbers depend on the disk the test runs on.
    EXPECT_LE(here.free, here.capacity);
    EXPECT_LE(here.available, here.capacity);
    // Neither path is a folder: the first has two missing levels above its file name, the second
    // is a regular file. Both have to be answered from the root folder above them.
    for (const char* below : {"missing/deeper/file.txt", "file.txt"}) {
        SCOPED_TRACE(below);
        ec = sentinel();
        const filesystem::space_info walked = this->fs.space(this->at(below), ec);
        EXPECT_NO_ERROR(ec);
        EXPECT_TRUE(walked.valid);
        // Capacity is compared and free space is not, because other programs may change the latter
        // between the two calls.
        EXPECT_EQ(walked.capacity, here.capacity) << "same volume as the folder itself";
    }
}

TYPED_TEST(FilesystemContract, TempDirectoryIsAFolderAndNeverAnError) {
    error ec = sentinel();
    const path temp = this->fs.temp_directory_path(ec);
    EXPECT_NO_ERROR(ec);
    EXPECT_FALSE(temp.empty());
    // A name alone is not enough: the folder must exist in the filesystem under test, which holds
    // for the in-memory one too.
    EXPECT_EQ(this->status_of(temp), file_type::directory) << filesystem::generic_string(temp);
}

} // namespace
} // namespace tarvik::test
