// The log system under load: 16 threads write a million lines in all to a
// real log file. Every line must arrive whole (no torn or mixed line), none
// may be lost or doubled, and each thread's lines keep their order, since
// every statement is written and flushed before it completes.
#include "load_support.h"
#include "test_support.h"

#include "logging/Log.h"
#include "logging/LogSystem.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tarvik::load_test {
namespace {

constexpr std::size_t thread_count = 16;

// A payload whose length and content follow from the line's numbers, so a
// line cut short or spliced with another is seen.
std::string payload_for(std::size_t thread, std::size_t sequence) {
    const std::size_t length = (thread * 7 + sequence * 13) % 97;
    return std::string(length, static_cast<char>('a' + (thread + sequence) % 26));
}

class LogLoadTest : public FileLogTest {
protected:
    void SetUp() override { start_file_log(temp.path() / "logs" / "load.txt"); }
};

TEST_F(LogLoadTest, SixteenThreadsWriteEveryLineWholeAndInOrder) {
    const std::size_t per_thread = scaled(1'000'000, thread_count * 100) / thread_count;
    run_together(thread_count, [per_thread](std::size_t t) {
        for (std::size_t i = 0; i < per_thread; ++i)
            LOG_LINE(INFO) << "load " << t << " " << i << " " << payload_for(t, i) << " end";
    });
    logging::close_file_log();

    const LogFileContents contents = read_log_lines(log_file_);
    ASSERT_TRUE(contents.complete) << "the file ends inside a line";

    std::vector<std::size_t> next(thread_count, 0);
    std::size_t ours = 0;
    std::size_t bad = 0;
    for (const std::string& raw : contents.lines) {
        const LogFileLine line = parse_log_line(raw);
        if (!line.well_formed || line.text.rfind("load ", 0) != 0) {
            // Lines of other statements may precede ours (kept since start-up).
            if (line.well_formed)
                continue;
            if (++bad <= 5)
                ADD_FAILURE() << "malformed line: " << raw.substr(0, 200);
            continue;
        }
        EXPECT_EQ(line.level, "Info");
        EXPECT_EQ(line.file, "log_load_test.cpp");
        std::size_t t = 0;
        std::size_t i = 0;
        char rest[128] = {};
        const int read = std::sscanf(line.text.c_str(), "load %zu %zu %127s", &t, &i, rest);
        ASSERT_GE(read, 2) << raw;
        ASSERT_LT(t, thread_count) << raw;
        const std::string expected = "load " + std::to_string(t) + " " + std::to_string(i) + " " +
                                     payload_for(t, i) + " end";
        if (line.text != expected) {
            if (++bad <= 5)
                ADD_FAILURE() << "torn line: " << raw.substr(0, 200);
            continue;
        }
        // Each thread's lines arrive in the order it wrote them, none twice.
        if (i != next[t]) {
            if (++bad <= 5)
                ADD_FAILURE() << "thread " << t << ": line " << i << " where " << next[t]
                              << " was due";
        }
        next[t] = i + 1;
        ++ours;
    }
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(ours, per_thread * thread_count);
    for (std::size_t t = 0; t < thread_count; ++t)
        EXPECT_EQ(next[t], per_thread) << "thread " << t << " lost its last lines";
}

} // namespace
} // namespace tarvik::load_test
