// The platform's file move behind the transaction: MoveFileExW semantics,
// and on POSIX the copy across file systems that never shows a partial file.
#include "os.h"
#include "test_platform.h"
#include "test_support.h"
#include "updater_test_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace tarvik::updater::test {
namespace {

namespace fs = std::filesystem;
using tarvik::test::read_file_bytes;
using tarvik::test::write_file_bytes;
using namespace os;

class MoveFile : public tarvik::test::TempDirTest {
protected:
    void SetUp() override {
        write_file_bytes(from, "source");
        write_file_bytes(to, "destination");
    }
    fs::path from = temp.path() / "from";
    fs::path to = temp.path() / "to";
};

TEST_F(MoveFile, ReplacesTheDestinationWhenAsked) {
    EXPECT_TRUE(move_file(native_path(from), native_path(to), REPLACE_EXISTING | WRITE_THROUGH));
    EXPECT_EQ(read_file_bytes(to), "source");
    EXPECT_FALSE(fs::exists(from));
}

TEST_F(MoveFile, KeepsAnExistingDestinationOtherwise) {
    EXPECT_FALSE(move_file(native_path(from), native_path(to), WRITE_THROUGH));
    EXPECT_EQ(last_error(), platform_failure_codes().already_exists);
    EXPECT_EQ(read_file_bytes(from), "source");
    EXPECT_EQ(read_file_bytes(to), "destination");
}

TEST_F(MoveFile, AMissingSourceReportsNotFound) {
    EXPECT_FALSE(
        move_file(native_path(temp.path() / "missing"), native_path(to), REPLACE_EXISTING));
    EXPECT_EQ(last_error(), platform_failure_codes().not_found);
    EXPECT_FALSE(delete_file(native_path(temp.path() / "missing")));
    EXPECT_EQ(last_error(), platform_failure_codes().not_found);
    EXPECT_EQ(read_file_bytes(to), "destination");
}

TEST_F(MoveFile, SameFileSeesThroughSpellingsAndNeedsBothFiles) {
    EXPECT_TRUE(same_file(native_path(from), native_path(temp.path() / "." / "from")));
    EXPECT_FALSE(same_file(native_path(from), native_path(to)));
    EXPECT_FALSE(same_file(native_path(from), native_path(temp.path() / "missing")));
}

class MoveFileAcrossFileSystems : public MoveFile {
protected:
    void SetUp() override {
        std::string why_not;
        other = OtherVolumeDir::apart_from(temp.path(), why_not);
        if (!other)
            GTEST_SKIP() << why_not;
        from = other->path() / "from";
        MoveFile::SetUp();
    }
    std::unique_ptr<OtherVolumeDir> other;
};

TEST_F(MoveFileAcrossFileSystems, NeedsCopyAllowed) {
    EXPECT_FALSE(move_file(native_path(from), native_path(to), REPLACE_EXISTING | WRITE_THROUGH));
    EXPECT_EQ(last_error(), platform_failure_codes().cross_device);
    EXPECT_EQ(read_file_bytes(to), "destination");
}

TEST_F(MoveFileAcrossFileSystems, CopiesOverTheDestinationAndRemovesTheSource) {
    const std::string big(3 << 20, 'b');
    write_file_bytes(from, big);
    EXPECT_TRUE(move_file(native_path(from), native_path(to),
                          REPLACE_EXISTING | COPY_ALLOWED | WRITE_THROUGH));
    EXPECT_EQ(read_file_bytes(to), big);
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1)
        << "nothing temporary is left beside 'to'";
}

// A source held open without delete sharing cannot be moved, across
// volumes as on one: the move fails before any copy, and the destination
// keeps its file.
TEST_F(MoveFileAcrossFileSystems, ASourceHeldOpenIsNeitherCopiedNorMoved) {
    const auto holder = open_without_delete_sharing(from);
    if (!holder)
        GTEST_SKIP() << "an open file never stops a rename on this platform";
    EXPECT_FALSE(move_file(native_path(from), native_path(to),
                           REPLACE_EXISTING | COPY_ALLOWED | WRITE_THROUGH));
    EXPECT_EQ(last_error(), platform_failure_codes().sharing_violation);
    EXPECT_EQ(read_file_bytes(to), "destination");
    EXPECT_EQ(read_file_bytes(from), "source");
    EXPECT_EQ(names_in(temp.path()), (std::vector<std::string>{"to"}))
        << "nothing temporary is left beside 'to'";
}

TEST_F(MoveFileAcrossFileSystems, KeepsAnExistingDestinationWithoutReplace) {
    EXPECT_FALSE(move_file(native_path(from), native_path(to), COPY_ALLOWED | WRITE_THROUGH));
    EXPECT_EQ(last_error(), platform_failure_codes().already_exists);
    EXPECT_EQ(read_file_bytes(to), "destination");
    EXPECT_EQ(read_file_bytes(from), "source");
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
}

// Whatever the source has become since it was checked, the copy must not
// wait for it: a FIFO without a writer is opened without blocking, seen on
// its descriptor to be no file, and the attempt fails.
TEST_F(MoveFileAcrossFileSystems, AFifoSourceFailsAtOnce) {
    fs::remove(from);
    if (!make_fifo(from))
        GTEST_SKIP() << "no FIFOs on this platform";
    EXPECT_FALSE(move_file(native_path(from), native_path(to),
                           REPLACE_EXISTING | COPY_ALLOWED | WRITE_THROUGH));
    EXPECT_EQ(last_error(), platform_failure_codes().cross_device);
    EXPECT_EQ(read_file_bytes(to), "destination");
    EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"to"});
}

// A source whose length differs from the size it had when opened (here a
// kernel file that reports size 0 and reads as text, as a file being cut or
// still written would) is not copied as it is: the attempt fails and
// nothing is left beside the destination.
TEST_F(MoveFileAcrossFileSystems, ASourceThatReadsOtherThanItsSizeFailsTheAttempt) {
    const fs::path kernel_file = "/proc/version";
    std::error_code ec;
    if (!fs::is_regular_file(kernel_file, ec) || fs::file_size(kernel_file, ec) != 0 ||
        on_same_file_system(kernel_file, temp.path()))
        GTEST_SKIP() << "needs Linux's /proc, whose files report size 0";
    EXPECT_FALSE(move_file(native_path(kernel_file), native_path(to),
                           REPLACE_EXISTING | COPY_ALLOWED | WRITE_THROUGH));
    EXPECT_EQ(read_file_bytes(to), "destination");
    EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"to"});
    EXPECT_TRUE(fs::exists(kernel_file));
}

} // namespace
} // namespace tarvik::updater::test
