// The log-demo example, run as a real program: what its README section
// promises is what its log file holds.
#include "build_seal_opener.h"
#include "child_process.h"
#include "log_test_support.h"

#include <gtest/gtest.h>
#include <test_support.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

using tarvik::test::split_lines;

class LogDemoTest : public tarvik::test::TempDirTest {
protected:
    static std::string demo() { return tarvik::test::sibling_executable(TARVIK_LOG_DEMO); }
};

TEST_F(LogDemoTest, WritesEveryFormThatHasALineAndSealsTheProtectedOne) {
    const std::string file = temp.file("demo/log.txt");
    ASSERT_EQ(tarvik::test::run_child(demo(), {file}), 0);

    const std::vector<std::string> lines =
        split_lines(tarvik::test::read_file_bytes(std::filesystem::u8path(file)));
    // An assertion, because the fixed indexes up to lines[4] below need all five lines.
    ASSERT_EQ(lines.size(), 5u) << "the event-only and debug statements write no line";

    const std::string prefix =
        "\\[(Info|Error): \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{7}: "
        "log_demo\\.cpp\\(\\d+\\)\\] ";
    // These texts become part of a regular expression, so a character special to it would have to
    // be escaped here. The whole line must match, so extra text at either end fails too.
    const std::vector<std::string> texts = {
        // Logged before the log set-up, kept in memory, written first.
        "log-demo starting; this line is kept until the log file is set up",
        "line only: 42",
        "breadcrumb: a step of the run",
        "event with line: something failed, code 5",
    };
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(prefix + texts[i]))) << lines[i];
    }
    // The prefix accepts either level, so the level of the error event is checked separately.
    EXPECT_EQ(lines[3].substr(0, 7), "[Error:");

    const std::string& sealed_line = lines[4];
    std::smatch match;
    // Group 1 is the level from the prefix and group 2 the sealed value.
    ASSERT_TRUE(std::regex_match(sealed_line, match, std::regex(prefix + "(\\[DATA\\][0-9a-f]+)")))
        << sealed_line;
    const std::string sealed = match[2];
    const std::string clear = "protected: session token abc123";
    // Each clear byte takes two hex digits, and the marker and the seal's own data add a fixed 142
    // characters: 31 clear bytes give 204.
    EXPECT_EQ(sealed.size(), 2 * clear.size() + 142);
    EXPECT_EQ(sealed_line.find("abc123"), std::string::npos);
    // The checks above hold in every build; the clear text can be compared only where the secret
    // key is known.
    if (tarvik::test::can_open_build_seals()) {
        EXPECT_EQ(tarvik::test::open_build_seal(sealed), clear);
    }
}

TEST_F(LogDemoTest, WithoutAFileNameItSaysHowToCallIt) {
    // Only the exit code is checked here, not the words printed.
    EXPECT_EQ(tarvik::test::run_child(demo(), {}), 2);
}

} // namespace
