// The line text must be what a standard stream with default flags would
// print, and the time what the date library prints with "%F %T": the fast
// paths that avoid building a stream per statement are checked against
// both here.
#include "logging/LogStatements.h"
#include "logging/LogTime.h"

#include <date/date.h>
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>

namespace {

using logging::detail::TextBuffer;
using ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;

TEST(LogTimeFormat, MatchesTheDateLibrary) {
    const std::int64_t day = 864000000000; // ticks per day
    const std::int64_t cases[] = {
        0,                       // 1970-01-01 00:00:00.0000000
        1,                       // one tick
        day - 1,                 // 23:59:59.9999999
        11017 * day,             // 2000-02-29 (a leap day)
        11017 * day + 9999999,   // fraction without seconds
        17897 * day + 12345678,  // 2019
        20818 * day + 457123456, // 2026
        -1,                      // just before 1970: 1969-12-31 23:59:59.9999999
        -day * 365 * 100,        // 1870
        2932896 * day,           // 9999-12-31
        2932897 * day,           // 10000-01-01: the library's own printing
        -719528 * day,           // 0000-01-01
        -719529 * day,           // year -1
    };
    for (const std::int64_t count : cases) {
        SCOPED_TRACE(count);
        std::string ours = "x";
        logging::detail::append_log_time(ours, count);
        EXPECT_EQ(ours, "x" + date::format("%F %T", date::sys_time<ticks>{ticks{count}}));
    }
}

// Inserts the same values into a TextBuffer and into an ostringstream.
class TextBufferTest : public ::testing::Test {
public:
    void SetUp() override { ASSERT_TRUE(buffer.enable(16)); }

    template <typename T>
    TextBufferTest& put(const T& value) {
        buffer.insert(value);
        reference << value;
        return *this;
    }
    template <typename M>
    TextBufferTest& manipulate(M manipulator) {
        buffer.manipulate(manipulator);
        reference << manipulator;
        return *this;
    }
    void expect_same() {
        EXPECT_EQ(buffer.text(), reference.str());
        EXPECT_EQ(buffer.failed(), reference.fail());
    }

    TextBuffer buffer;
    std::ostringstream reference;
};

TEST_F(TextBufferTest, PlainValuesPrintAsAStreamPrintsThem) {
    const char array[] = "array";
    char mutable_text[] = "mutable";
    const std::string with_nul("a\0b", 3);
    put("literal ").put(array).put(' ').put(static_cast<char*>(mutable_text)).put(' ');
    put(std::string("string ")).put(std::string_view("view ")).put(with_nul).put(' ');
    put(static_cast<short>(-7)).put(' ').put(static_cast<unsigned short>(65535)).put(' ');
    put(INT_MIN).put(' ').put(UINT_MAX).put(' ');
    put(std::numeric_limits<long>::min()).put(' ').put(std::numeric_limits<long long>::max());
    put(' ').put(std::numeric_limits<unsigned long long>::max()).put(' ').put(std::size_t{42});
    put(' ').put(std::int8_t{65}).put(' ').put(std::uint8_t{66}).put(' ');
    put(static_cast<signed char>('C')).put(' ').put(true).put(' ').put(false).put(' ');
    put(1.5).put(' ').put(1e20).put(' ').put(0.1f).put(' ').put(-0.0).put(' ');
    put(L'w').put(' ').put(u'x').put(' ').put(U'y');
    expect_same();
}

TEST_F(TextBufferTest, ManipulatorsLastForTheRestOfTheStatement) {
    put(255).put(' ');
    manipulate(std::hex);
    put(255).put(' ').put(std::uint64_t{4096}).put(' ');
    manipulate(std::showbase);
    put(255).put(' ');
    manipulate(std::dec);
    put(255).put(' ');
    put(std::setw(6)).put(7).put(std::setfill('*')).put(std::setw(4)).put("ab");
    put(' ').put(std::boolalpha).put(true);
    manipulate(std::endl<char, std::char_traits<char>>);
    put(std::fixed).put(std::setprecision(2)).put(3.14159).put(' ').put(12);
    expect_same();
}

TEST_F(TextBufferTest, NullStringFailsTheText) {
    put("before ");
    put(static_cast<const char*>(nullptr));
    put(" after");
    EXPECT_TRUE(buffer.failed());
    EXPECT_TRUE(reference.fail());
}

TEST_F(TextBufferTest, MovedFromBufferIsDisabledAndEmpty) {
    put("text");
    TextBuffer moved(std::move(buffer));
    EXPECT_EQ(moved.text(), "text");
    EXPECT_FALSE(buffer.enabled());
    EXPECT_TRUE(buffer.failed());
    buffer.insert("ignored");
    EXPECT_EQ(buffer.text(), "");
}

} // namespace
