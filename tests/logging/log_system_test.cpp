/*
 * Tests the log system at three levels: the line a handler receives, the file the log is written
 * to, and the whole life of a process. LogSystemTest reads lines back from the recorder's journal.
 * LogFileTest points the log at a file in a temporary directory, logs through the macros and
 * compares the file's bytes; the log outlives a single test, so its TearDown closes the file each
 * time. LogFileInTheWay reuses that fixture with something other than a plain file at the log's
 * name. LogLifecycleTest runs a separate probe program, because static initialisation and exit
 * happen once per process.
 */
#include "child_process.h"
#include "log_test_support.h"

#include "filesystem/base_filesystem.h"
#include "filesystem/path.h"
#include "logging/Log.h"
#include "logging/LogSystem.h"

#include <gtest/gtest.h>
#include <test_support.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

namespace {

namespace fs = tarvik::filesystem;
using tarvik::test::read_file_bytes;
using tarvik::test::write_file_bytes;

using tarvik::test::eol;
using tarvik::test::split_lines;

// Cuts at the first ")] ", which closes the source position in the prefix, so a later ")] " in the
// message itself survives. "[Info: ...(75)] first" gives "first"; a line without the mark comes
// back whole, which makes a missing prefix visible in the comparison.
std::string after_prefix(const std::string& line) {
    const std::size_t end = line.find(")] ");
    return end == std::string::npos ? line : line.substr(end + 3);
}

// ---- LogSystem with a recording handler --------------------------------------

class LogSystemTest : public tarvik::test::LogRecorderTest {};

TEST_F(LogSystemTest, WriteHandsTheLineUnchanged) {
    logging::LogSystem::write("raw line, no prefix");
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0], "raw line, no prefix");
}

// The throwing handler takes the place of the recorder that SetUp installed, so nothing is
// journalled here. TearDown then puts a do-nothing handler in, and the throwing one does not
// outlast the test.
TEST_F(LogSystemTest, HandlerThatThrowsDoesNotReachTheCaller) {
    logging::log_system()->set_handler([](std::string_view) { throw std::runtime_error("x"); });
    EXPECT_NO_THROW(LOG_LINE(ERROR) << "still fine");
    EXPECT_NO_THROW(logging::LogSystem::write("and again"));
}

TEST_F(LogSystemTest, LiveUntilTheExitStep) {
    EXPECT_TRUE(logging::log_system_alive());
    EXPECT_NE(logging::log_system(), nullptr);
}

// ---- the log file ------------------------------------------------------------

class LogFileTest : public tarvik::test::TempDirTest {
protected:
    // Runs before the fixture's members are destroyed, so the file log is closed while filesystem_
    // still exists, even when an ASSERT ended the test early.
    void TearDown() override { logging::close_file_log(); }

    fs::path log_path(const std::string& relative) const {
        return fs::parse_native(temp.file(relative));
    }
    std::string read(const std::string& relative) const {
        return read_file_bytes(std::filesystem::u8path(temp.file(relative)));
    }
    void init(const std::string& relative, bool append) {
        logging::init_file_log(*filesystem_, log_path(relative), append);
    }

    std::unique_ptr<fs::base_filesystem> filesystem_ = fs::make_native_filesystem();
};

TEST_F(LogFileTest, CreatesTheDirectoryAndWritesEachLineWithItsLineEnd) {
    init("app data/nested/updateLog.txt", false);
    LOG_BREADCRUMB(INFO, UPDATE) << "first";
    LOG_LINE(WARNING) << "second";
    // Sent with a level the file would show, so the count of two lines below proves that the
    // macro, not the level, keeps it out.
    LOG_EVENT(ERROR) << "event only: not in the file";

    const std::string bytes = read("app data/nested/updateLog.txt");
    // Guards the subtraction below: with fewer bytes than one line end, the unsigned start
    // position would wrap round and substr would throw.
    ASSERT_GE(bytes.size(), eol.size());
    EXPECT_EQ(bytes.substr(bytes.size() - eol.size()), eol);
    const auto lines = split_lines(bytes);
    ASSERT_EQ(lines.size(), 2u) << bytes;
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
    EXPECT_EQ(lines[0].rfind("[Info: ", 0), 0u);
    EXPECT_EQ(after_prefix(lines[0]), "first");
    EXPECT_EQ(lines[1].rfind("[Warning: ", 0), 0u);
    EXPECT_EQ(after_prefix(lines[1]), "second");
    EXPECT_EQ(bytes.find('\0'), std::string::npos);
    EXPECT_NE(bytes.substr(0, 3), "\xEF\xBB\xBF"); // no byte-order mark
}

TEST_F(LogFileTest, TruncatesOrAppendsToAnEarlierFile) {
    const std::string earlier = "left by an earlier run" + eol;
    // Longer than a file-system block, so that emptying it frees blocks.
    const std::string long_earlier(10000, 'x');
    struct Case {
        const char* name;
        bool append;
        std::string earlier;
        bool log_a_line;
        std::string expected_start;
        // Read only in the cases that log no line; in the others the exact size depends on the
        // prefix, so the column is not compared.
        std::size_t expected_size_without_line;
    };
    const Case cases[] = {
        {"truncate", false, earlier, true, "[Info: ", 0},
        {"truncate a long file", false, long_earlier, true, "[Info: ", 0},
        {"truncate, no line logged", false, earlier, false, "", 0},
        {"truncate an empty file", false, "", true, "[Info: ", 0},
        {"append", true, earlier, true, earlier + "[Info: ", earlier.size()},
        {"append, no line logged", true, earlier, false, earlier, earlier.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewrites the same log.txt for each case, which relies on the previous case having closed
        // the log.
        write_file_bytes(std::filesystem::u8path(temp.file("log.txt")), c.earlier);
        init("log.txt", c.append);
        if (!c.append) {
            // What a run killed before its first line leaves: no byte of
            // the earlier run, at most a line end.
            const std::string opened = read("log.txt");
            EXPECT_TRUE(opened.empty() || opened == "\n") << "left: " << opened;
        }
        if (c.log_a_line)
            LOG_LINE(INFO) << "new run";
        logging::close_file_log();

        const std::string bytes = read("log.txt");
        EXPECT_EQ(bytes.rfind(c.expected_start, 0), 0u) << bytes;
        if (!c.log_a_line) {
            // Measured after the close. A lone line end was accepted while the truncated log was
            // open, but with no line logged the closed file must hold 0 bytes, or exactly the
            // earlier bytes when appending.
            EXPECT_EQ(bytes.size(), c.expected_size_without_line) << bytes;
            continue;
        }
        const std::vector<std::string> lines = split_lines(bytes);
        // The earlier text ends with a line end, so an appended line stands on its own: two lines
        // when appending, one when truncating.
        ASSERT_EQ(lines.size(), c.append ? 2u : 1u) << bytes;
        EXPECT_EQ(after_prefix(lines.back()), "new run");
    }
}

TEST_F(LogFileTest, ALineFeedInsideALineIsWrittenEscapedOnTheSameLine) {
    init("log.txt", false);
    LOG_LINE(INFO) << "first half\nsecond half";
    const std::string bytes = read("log.txt");
    const auto lines = split_lines(bytes);
    ASSERT_EQ(lines.size(), 1u) << bytes;
    // The doubled backslash in the literal stands for two characters in the file, a backslash and
    // an n. The size check below then leaves room for one real line end and nothing else.
    EXPECT_EQ(after_prefix(lines[0]), "first half\\nsecond half");
    EXPECT_EQ(bytes.size(), lines[0].size() + eol.size());
}

// Only a plain file takes the log. A link planted at its name would have
// the updater empty and overwrite the link's target (as root, any file), a
// FIFO would hang the run in the open, a directory is no file; each leaves
// the run without a log file, and the statements go nowhere quietly.
enum class in_the_way { LINK_TO_A_FILE, DANGLING_LINK, FIFO, DIRECTORY };

struct InTheWayCase {
    // Doubles as the test's name suffix, so it has to keep to the letters, digits and underscores
    // GoogleTest accepts there.
    const char* name;
    in_the_way kind;
};

// GoogleTest finds this by argument-dependent lookup and prints the name; without it a failure
// would show the struct's raw bytes.
void PrintTo(const InTheWayCase& c, std::ostream* os) {
    *os << c.name;
}

// LogFileTest is already a ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class LogFileInTheWay : public LogFileTest, public ::testing::WithParamInterface<InTheWayCase> {};

TEST_P(LogFileInTheWay, IsNeitherFollowedNorEmptied) {
    namespace sfs = std::filesystem;
    const sfs::path log = sfs::u8path(temp.file("log.txt"));
    const sfs::path victim = sfs::u8path(temp.file("victim"));
    // The error_code overloads are used so that a platform or account that may not create links
    // skips the test instead of failing it with an exception.
    std::error_code ec;
    switch (GetParam().kind) {
    case in_the_way::LINK_TO_A_FILE:
        write_file_bytes(victim, "precious" + eol);
        sfs::create_symlink(victim, log, ec);
        break;
    case in_the_way::DANGLING_LINK:
        sfs::create_symlink(victim, log, ec);
        break;
    case in_the_way::FIFO:
        if (!tarvik::test::make_fifo(log))
            GTEST_SKIP() << "no FIFOs on this platform";
        break;
    case in_the_way::DIRECTORY:
        sfs::create_directory(log, ec);
        break;
    }
    if (ec)
        GTEST_SKIP() << "cannot make it here: " << ec.message();
    // symlink_status looks at the name itself and does not follow it. A plain status would report
    // a dangling link as not found and a link to a file as a regular file.
    const auto type_before = sfs::symlink_status(log).type();

    init("log.txt", false);
    EXPECT_NO_THROW(LOG_LINE(ERROR) << "must not land in the victim");
    logging::close_file_log();

    EXPECT_EQ(sfs::symlink_status(log).type(), type_before) << "the name was replaced";
    // The victim exists beforehand only in this case. In the others it must still be absent;
    // opening the log through the dangling link would have created it.
    if (GetParam().kind == in_the_way::LINK_TO_A_FILE)
        EXPECT_EQ(read("victim"), "precious" + eol) << "the link's target was written";
    else
        EXPECT_FALSE(sfs::exists(sfs::symlink_status(victim))) << "the link's target was made";
}

INSTANTIATE_TEST_SUITE_P(Cases, LogFileInTheWay,
                         ::testing::Values(InTheWayCase{"LinkToAFile", in_the_way::LINK_TO_A_FILE},
                                           InTheWayCase{"DanglingLink", in_the_way::DANGLING_LINK},
                                           InTheWayCase{"Fifo", in_the_way::FIFO},
                                           InTheWayCase{"Directory", in_the_way::DIRECTORY}),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

TEST_F(LogFileTest, UnwritableLocationIsIgnored) {
    // A plain file stands where a parent directory is needed, so the log's directory cannot be
    // made, whatever rights the test runs with.
    write_file_bytes(std::filesystem::u8path(temp.file("blocker")), "a file, not a folder");
    init("blocker/sub/log.txt", false);
    EXPECT_NO_THROW(LOG_LINE(ERROR) << "goes nowhere");
    EXPECT_TRUE(logging::file_handler_slot()) << "the handler is installed all the same";
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(temp.file("blocker/sub"))));
    EXPECT_EQ(read("blocker"), "a file, not a folder");
}

TEST_F(LogFileTest, SecondSetUpMovesToTheNewFile) {
    init("one.txt", false);
    LOG_LINE(INFO) << "to one";
    init("two.txt", false);
    LOG_LINE(INFO) << "to two";
    // No close stands between the two set-ups, so a count of one in the first file shows that the
    // second line was not written to both.
    EXPECT_EQ(split_lines(read("one.txt")).size(), 1u);
    ASSERT_EQ(split_lines(read("two.txt")).size(), 1u);
    EXPECT_EQ(after_prefix(split_lines(read("two.txt"))[0]), "to two");
}

TEST_F(LogFileTest, ManyThreadsGiveOnlyWholeLines) {
    init("log.txt", false);
    constexpr int thread_count = 8;
    constexpr int lines_per_thread = 400;
    // Long enough that a torn write would show up inside a line.
    const std::string payload(200, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([t, &payload] {
            for (int i = 0; i < lines_per_thread; ++i) {
                // Alternates the two macros so that both kinds of statement compete for the same
                // file.
                if (i % 2 == 0)
                    LOG_LINE(INFO) << "thread " << t << " line " << i << ' ' << payload;
                else
                    LOG_BREADCRUMB(INFO, THREAD)
                        << "thread " << t << " line " << i << ' ' << payload;
            }
        });
    }
    // Joining first means that every statement has ended before the file is read, and that
    // payload, captured by reference, outlives its users.
    for (std::thread& thread : threads)
        thread.join();

    const auto lines = split_lines(read("log.txt"));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(thread_count * lines_per_thread));
    // regex_match has to cover the line from end to end, so a torn or merged line fails. One digit
    // is enough for the thread because thread_count is 8; raising it above 10 would need a wider
    // group.
    const std::regex whole(
        "\\[Info: [0-9: .-]{27}: log_system_test\\.cpp\\(\\d+\\)\\] thread (\\d) "
        "line (\\d+) x{200}");
    // Holds the line number expected next from each thread, starting at 0 through operator[].
    // Thread 3 must show 0, then 1, and so on; a lost, repeated or swapped line breaks the
    // sequence.
    std::map<int, int> next_of_thread;
    for (const std::string& line : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, whole)) << line;
        const int t = std::stoi(match[1]);
        // Each thread's lines arrive in the order its statements ended.
        EXPECT_EQ(std::stoi(match[2]), next_of_thread[t]++);
    }
    // Catches lines missing at a thread's end, which the sequence check cannot see. A thread with
    // no lines at all reads as 0 here.
    for (int t = 0; t < thread_count; ++t)
        EXPECT_EQ(next_of_thread[t], lines_per_thread);
}

// ---- the whole life of a process ---------------------------------------------

class LogLifecycleTest : public tarvik::test::TempDirTest {
protected:
    std::string probe() const { return tarvik::test::sibling_executable(TARVIK_LOG_PROBE); }
};

TEST_F(LogLifecycleTest, EarlyLinesComeFirstAndLinesAfterTheExitStepVanish) {
    const std::string file = temp.file("probe/updateLog.txt");
    ASSERT_EQ(tarvik::test::run_child(probe(), {"lifecycle", file}), 0);

    const auto lines = split_lines(read_file_bytes(std::filesystem::u8path(file)));
    std::vector<std::string> texts;
    for (const std::string& line : lines)
        texts.push_back(after_prefix(line));
    const std::vector<std::string> expected = {
        "during static initialisation",
        "in main before the log set-up",
        "in main after the log set-up",
    };
    // Comparing the whole list checks order and absence together: a line logged after the exit
    // step would appear as a fourth entry.
    EXPECT_EQ(texts, expected);
}

TEST_F(LogLifecycleTest, RunThatNeverSetsUpItsLogTouchesNoFile) {
    const std::string file = temp.file("never/updateLog.txt");
    ASSERT_EQ(tarvik::test::run_child(probe(), {"collect", file}), 0);
    // Looks for the directory, not just the file, since setting up the log would create the
    // directory too.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(temp.file("never"))));
}

} // namespace
