// The download that is installed is the one that was checked: opened once,
// checked through that handle and moved through it, on one volume and
// across two, whatever happens to its name in between. Signed downloads are
// the build's own (the test launcher's v2, signed by Debian's minisign with
// the committed test key).
#include "executable_images.h"
#include "os.h"
#include "test_platform.h"
#include "test_support.h"
#include "updater_process_support.h"
#include "updater_test_support.h"
#include "verified_download.h"

#include "minisign/blake2b.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarvik::updater::test {
namespace {

namespace fs = std::filesystem;
using tarvik::test::read_file_bytes;
using tarvik::test::write_file_bytes;

constexpr const char* no_minisign = "minisign was not found when the build was configured";

// The base64 line of the committed test key.
std::string test_key_line() {
    const std::string text = read_file_bytes(test_keys_dir() / "test_update.pub");
    const std::size_t start = text.find('\n') + 1;
    return text.substr(start, text.find('\n', start) - start);
}

// POSIX lets anyone with the rights rename, delete or rewrite a file another
// process holds open; Windows, with its sharing modes, does not.
bool held_file_can_be_changed() {
    return platform_failure_codes().sharing_violation == 0;
}

fs::path signature_of(const fs::path& file) {
    fs::path sig = file;
    sig += ".minisig";
    return sig;
}

// A comparison that names the file instead of printing a program's bytes.
::testing::AssertionResult holds(const fs::path& file, const std::string& bytes) {
    const std::string found = read_file_sharing_all(file);
    if (found == bytes)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << file.string() << " holds " << found.size()
                                         << " other bytes, not the " << bytes.size() << " expected";
}

// Names the copy across volumes gives its temporary.
std::vector<std::string> partial_copies_in(const fs::path& dir) {
    std::vector<std::string> found;
    for (const std::string& name : names_in(dir))
        if (name.find(".partial-") != std::string::npos)
            found.push_back(name);
    return found;
}

class VerifiedDownload : public tarvik::test::TempDirTest {
protected:
    void SetUp() override { write_launcher_file(current, old_bytes); }

    // An unsigned launcher at `download`.
    std::string put_unsigned() {
        const std::string bytes = native_launcher_bytes('n', 64 * 1024);
        write_launcher_file(download, bytes);
        return bytes;
    }

    // The build's signed v2 and its signature at `download`; "" without them.
    std::string put_signed() {
        const fs::path dir = signed_launcher_dir();
        if (dir.empty())
            return "";
        const std::string bytes = read_file_bytes(dir / "launcher-v2");
        write_launcher_file(download, bytes);
        write_file_bytes(signature_of(download), read_file_bytes(dir / "launcher-v2.minisig"));
        return bytes;
    }

    // The download on another volume than the launcher; false, with the
    // reason, when there is none.
    bool download_on_other_volume(std::string& why_not) {
        other = OtherVolumeDir::apart_from(temp.path(), why_not);
        if (!other)
            return false;
        download = other->path() / "launcher.download";
        return true;
    }

    verified_download open(bool with_key) {
        return verified_download::open(native_path(download), with_key ? test_key_line() : "");
    }

    bool install(verified_download& d, bool& final_failure) {
        return d.install(native_path(current), final_failure);
    }

    const std::string old_bytes = native_launcher_bytes('o', 4096);
    fs::path current = temp.path() / ("launcher" + executable_suffix());
    fs::path download = temp.path() / "launcher.download";
    std::unique_ptr<OtherVolumeDir> other;
};

struct install_case {
    const char* name;
    bool with_key;
    bool across_volumes;
};

void PrintTo(const install_case& c, std::ostream* os) {
    *os << c.name;
}

class VerifiedInstall : public VerifiedDownload,
                        public ::testing::WithParamInterface<install_case> {};

TEST_P(VerifiedInstall, PutsExactlyTheCheckedBytesInPlace) {
    const install_case& c = GetParam();
    std::string why_not;
    if (c.across_volumes && !download_on_other_volume(why_not))
        GTEST_SKIP() << why_not;
    const std::string bytes = c.with_key ? put_signed() : put_unsigned();
    if (bytes.empty())
        GTEST_SKIP() << no_minisign;
    const std::uint32_t marks = file_marks(download);

    verified_download d = open(c.with_key);
    ASSERT_TRUE(d.verdict().ok) << d.verdict().reason;
    EXPECT_TRUE(d.is_open());
    if (c.with_key) {
        EXPECT_FALSE(d.verdict().key_id.empty());
        EXPECT_EQ(d.verdict().trusted_comment.rfind("tarvik test launcher v2", 0), 0u)
            << d.verdict().trusted_comment;
        ASSERT_TRUE(d.verdict().digest);
        EXPECT_EQ(*d.verdict().digest, minisign::blake2b::hash512(bytes.data(), bytes.size()));
    } else {
        EXPECT_TRUE(d.verdict().key_id.empty());
        EXPECT_FALSE(d.verdict().digest);
    }

    bool final_failure = true;
    ASSERT_TRUE(install(d, final_failure)) << "error " << os::last_error();
    EXPECT_FALSE(final_failure);
    EXPECT_FALSE(d.is_open()) << "an installed download is let go";
    EXPECT_TRUE(holds(current, bytes));
    EXPECT_EQ(file_marks(current), marks);
    EXPECT_FALSE(fs::exists(download));
    EXPECT_EQ(partial_copies_in(temp.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, VerifiedInstall,
                         ::testing::Values(install_case{"unsigned_on_one_volume", false, false},
                                           install_case{"signed_on_one_volume", true, false},
                                           install_case{"unsigned_across_volumes", false, true},
                                           install_case{"signed_across_volumes", true, true}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// What another program may do to the download's name or bytes after it was
// checked. Each returns whether it managed to.
struct tampering {
    const char* name;
    std::function<bool(const fs::path& download, const std::string& bytes)> act;
    // A change that leaves size and times alone is caught by the hash only.
    bool needs_key;
};

bool rewrite(const fs::path& file, const std::string& bytes, std::ios::openmode mode) {
    std::ofstream out(file, std::ios::binary | std::ios::in | std::ios::out | mode);
    if (!out)
        return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return !out.fail();
}

std::string changed_bytes(std::string bytes) {
    bytes[bytes.size() / 2] ^= 0x5a;
    return bytes;
}

std::vector<tampering> tamperings() {
    return {
        {"another_file_renamed_over_it",
         [](const fs::path& download, const std::string& bytes) {
             const fs::path other = download.parent_path() / "other";
             write_launcher_file(other, changed_bytes(bytes));
             std::error_code ec;
             fs::rename(other, download, ec);
             return !ec;
         },
         false},
        {"deleted_and_made_again",
         [](const fs::path& download, const std::string& bytes) {
             std::error_code ec;
             if (!fs::remove(download, ec))
                 return false;
             write_launcher_file(download, changed_bytes(bytes));
             return true;
         },
         false},
        {"renamed_away",
         [](const fs::path& download, const std::string&) {
             std::error_code ec;
             fs::rename(download, download.parent_path() / "moved", ec);
             return !ec;
         },
         false},
        {"grown_in_place",
         [](const fs::path& download, const std::string&) {
             return rewrite(download, "more", std::ios::app);
         },
         false},
        {"rewritten_in_place_with_a_later_time",
         [](const fs::path& download, const std::string& bytes) {
             const auto written = fs::last_write_time(download);
             if (!rewrite(download, changed_bytes(bytes), {}))
                 return false;
             fs::last_write_time(download, written + std::chrono::seconds(10));
             return true;
         },
         false},
        {"rewritten_in_place_keeping_its_time",
         [](const fs::path& download, const std::string& bytes) {
             const auto written = fs::last_write_time(download);
             if (!rewrite(download, changed_bytes(bytes), {}))
                 return false;
             fs::last_write_time(download, written);
             return true;
         },
         true},
    };
}

struct tampering_case {
    tampering how;
    bool with_key;
    bool across_volumes;
};

void PrintTo(const tampering_case& c, std::ostream* os) {
    *os << c.how.name << (c.with_key ? ", signed" : ", unsigned")
        << (c.across_volumes ? ", across volumes" : "");
}

class TamperedDownload : public VerifiedDownload,
                         public ::testing::WithParamInterface<tampering_case> {};

// POSIX: the change happens and nothing but the checked file is installed
// (here: nothing at all, the old launcher stays). Windows: the change itself
// is refused while the download is held, and the checked file is installed.
TEST_P(TamperedDownload, NothingButTheCheckedFileIsInstalled) {
    const tampering_case& c = GetParam();
    std::string why_not;
    if (c.across_volumes && !download_on_other_volume(why_not))
        GTEST_SKIP() << why_not;
    const std::string bytes = c.with_key ? put_signed() : put_unsigned();
    if (bytes.empty())
        GTEST_SKIP() << no_minisign;
    verified_download d = open(c.with_key);
    ASSERT_TRUE(d.verdict().ok) << d.verdict().reason;

    const bool changed = c.how.act(download, bytes);
    bool final_failure = false;
    const bool installed = install(d, final_failure);
    const std::int32_t error = os::last_error();
    if (held_file_can_be_changed()) {
        ASSERT_TRUE(changed) << "the test did not change the download";
        EXPECT_FALSE(installed);
        EXPECT_TRUE(final_failure);
        EXPECT_EQ(error, verified_download::no_longer_checked_error());
        EXPECT_FALSE(d.is_open());
        EXPECT_TRUE(holds(current, old_bytes));
    } else {
        EXPECT_FALSE(changed) << "a held download was changed";
        EXPECT_TRUE(installed) << "error " << error;
        EXPECT_FALSE(final_failure);
        EXPECT_TRUE(holds(current, bytes));
    }
    EXPECT_EQ(partial_copies_in(temp.path()), std::vector<std::string>{});
}

std::vector<tampering_case> tampering_cases() {
    std::vector<tampering_case> cases;
    for (const tampering& how : tamperings())
        for (const bool with_key : {false, true})
            for (const bool across_volumes : {false, true})
                if (with_key || !how.needs_key)
                    cases.push_back({how, with_key, across_volumes});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, TamperedDownload, ::testing::ValuesIn(tampering_cases()),
                         [](const auto& test_case) {
                             const tampering_case& c = test_case.param;
                             return std::string(c.how.name) +
                                    (c.with_key ? "_signed" : "_unsigned") +
                                    (c.across_volumes ? "_across_volumes" : "");
                         });

// No file system lets a test rewrite a file and keep its change time, so
// the hash that catches such a rewrite is put to work by a verified digest
// that the bytes do not have. Across volumes the copy is checked before it
// takes the launcher's name: the launcher and its folder stay as they were.
TEST_F(VerifiedDownload, ACopyAcrossVolumesThatIsNotTheVerifiedBytesNeverTakesTheName) {
    std::string why_not;
    if (!download_on_other_volume(why_not))
        GTEST_SKIP() << why_not;
    const std::string bytes = put_signed();
    if (bytes.empty())
        GTEST_SKIP() << no_minisign;
    verified_download d = open(true);
    ASSERT_TRUE(d.verdict().ok && d.verdict().digest) << d.verdict().reason;
    (*const_cast<download_verdict&>(d.verdict()).digest)[0] ^= 1;

    bool final_failure = false;
    EXPECT_FALSE(install(d, final_failure));
    EXPECT_EQ(os::last_error(), verified_download::no_longer_checked_error());
    EXPECT_TRUE(final_failure);
    EXPECT_FALSE(d.is_open());
    EXPECT_TRUE(holds(current, old_bytes));
    EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{current.filename().string()});
    EXPECT_TRUE(holds(download, bytes)) << "the download stays where it was";
}

// On one volume POSIX hashes the file again once it has the launcher's
// name; Windows needs no hash there, its sharing having kept writers out.
TEST_F(VerifiedDownload, OnOneVolumeTheRenamedFileIsHashedAgainOnPosix) {
    if (!held_file_can_be_changed())
        GTEST_SKIP() << "no writer can reach a held download on this platform";
    const std::string bytes = put_signed();
    if (bytes.empty())
        GTEST_SKIP() << no_minisign;
    verified_download d = open(true);
    ASSERT_TRUE(d.verdict().ok && d.verdict().digest) << d.verdict().reason;
    (*const_cast<download_verdict&>(d.verdict()).digest)[63] ^= 1;

    bool final_failure = false;
    EXPECT_FALSE(install(d, final_failure));
    EXPECT_EQ(os::last_error(), verified_download::no_longer_checked_error());
    EXPECT_TRUE(final_failure) << "the caller must put the backup back over the launcher";
    EXPECT_FALSE(d.is_open());
}

// A failure another attempt can mend (here a folder in the launcher's
// place) leaves the download held, also through a move of the object, and
// leaves no copy behind; the next attempt installs it.
TEST_P(VerifiedInstall, AFailedAttemptKeepsTheDownloadForTheNext) {
    const install_case& c = GetParam();
    std::string why_not;
    if (c.across_volumes && !download_on_other_volume(why_not))
        GTEST_SKIP() << why_not;
    const std::string bytes = c.with_key ? put_signed() : put_unsigned();
    if (bytes.empty())
        GTEST_SKIP() << no_minisign;
    fs::remove(current);
    put_directory_at(current);

    verified_download first = open(c.with_key);
    ASSERT_TRUE(first.verdict().ok) << first.verdict().reason;
    bool final_failure = true;
    EXPECT_FALSE(install(first, final_failure));
    EXPECT_FALSE(final_failure) << "error " << os::last_error();
    EXPECT_TRUE(first.is_open());
    EXPECT_TRUE(holds(download, bytes));
    EXPECT_EQ(partial_copies_in(temp.path()), std::vector<std::string>{});

    verified_download kept = std::move(first);
    EXPECT_TRUE(kept.is_open());
    fs::remove_all(current);
    ASSERT_TRUE(install(kept, final_failure)) << "error " << os::last_error();
    EXPECT_TRUE(holds(current, bytes));
}

// A download that is not held cannot be installed, and says so at once.
TEST_F(VerifiedDownload, OnlyAHeldDownloadCanBeInstalled) {
    const std::string bytes = put_unsigned();
    const struct {
        const char* name;
        std::function<verified_download()> make;
    } cases[] = {
        {"refused",
         [&] {
             write_launcher_file(download, "");
             return open(false);
         }},
        {"closed",
         [&] {
             verified_download d = open(false);
             d.close();
             return d;
         }},
        {"installed already",
         [&] {
             verified_download d = open(false);
             bool final_failure = false;
             EXPECT_TRUE(install(d, final_failure));
             return d;
         }},
        {"moved from",
         [&] {
             verified_download d = open(false);
             verified_download taker = std::move(d);
             return d;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_launcher_file(download, bytes);
        write_launcher_file(current, old_bytes);
        verified_download d = c.make();
        EXPECT_FALSE(d.is_open());
        const std::string before = read_file_bytes(current);
        bool final_failure = false;
        EXPECT_FALSE(install(d, final_failure));
        EXPECT_EQ(os::last_error(), verified_download::not_held_error());
        EXPECT_TRUE(final_failure);
        EXPECT_TRUE(holds(current, before));
    }
}

// check_download and a refused open let go of the file at once: its name
// can be moved right after (which a handle still held forbids on Windows).
TEST_F(VerifiedDownload, ACheckAloneHoldsNothing) {
    put_unsigned();
    const download_verdict accepted = check_download(native_path(download), "");
    EXPECT_TRUE(accepted.ok) << accepted.reason;
    std::error_code ec;
    fs::rename(download, temp.path() / "moved", ec);
    EXPECT_FALSE(ec) << ec.message();

    write_file_bytes(download, "not a program");
    const verified_download refused = open(false);
    EXPECT_FALSE(refused.verdict().ok);
    fs::rename(download, temp.path() / "moved", ec);
    EXPECT_FALSE(ec) << ec.message();
}

} // namespace
} // namespace tarvik::updater::test
