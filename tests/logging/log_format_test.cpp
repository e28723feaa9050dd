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
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>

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
        -719529 * day,           // year -1: "00-1", as "%F" fills it
        -723180 * day,           // year -10
        -756053 * day,           // year -101
        -1084766 * day,          // year -1000
        -4371953 * day,          // year -10000
        10675000 * day + 1,      // 31197, near the latest time the ticks hold
        -10675000 * day,         // -27258, near the earliest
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

// The states a value can find a statement in: no stream yet (the value is
// formatted by TextBuffer itself), or a stream, with default flags or with
// flags that change how each kind of value prints. Each enters the state on
// the buffer and on the reference stream alike.
struct StatementState {
    const char* name;
    void (*enter)(TextBuffer&, std::ostream&);
};
template <typename Manipulator>
void apply(TextBuffer& buffer, std::ostream& reference, Manipulator manipulator) {
    buffer.manipulate(manipulator);
    reference << manipulator;
}
const StatementState statement_states[] = {
    {"no stream", [](TextBuffer&, std::ostream&) {}},
    {"default flags", [](TextBuffer& b, std::ostream& r) { apply(b, r, std::setw(0)); }},
    {"hex", [](TextBuffer& b, std::ostream& r) { apply(b, r, std::hex); }},
    {"oct, showbase",
     [](TextBuffer& b, std::ostream& r) {
         apply(b, r, std::oct);
         apply(b, r, std::showbase);
     }},
    {"showpos, uppercase, scientific",
     [](TextBuffer& b, std::ostream& r) {
         apply(b, r, std::showpos);
         apply(b, r, std::uppercase);
         apply(b, r, std::scientific);
     }},
    {"boolalpha", [](TextBuffer& b, std::ostream& r) { apply(b, r, std::boolalpha); }},
    {"width 7, fill, left",
     [](TextBuffer& b, std::ostream& r) {
         apply(b, r, std::setfill('*'));
         apply(b, r, std::left);
         apply(b, r, std::setw(7));
     }},
};

// The value twice, around a separator (a width holds for one value only),
// in every state, into a TextBuffer and into an ostringstream.
template <typename T>
void expect_as_a_stream(int row, const T& value) {
    for (const StatementState& state : statement_states) {
        SCOPED_TRACE(testing::Message() << "value " << row << ", " << state.name);
        TextBuffer buffer;
        ASSERT_TRUE(buffer.enable(16));
        std::ostringstream reference;
        state.enter(buffer, reference);
        buffer.insert(value);
        buffer.insert('|');
        buffer.insert(value);
        reference << value << '|' << value;
        EXPECT_EQ(buffer.text(), reference.str());
        EXPECT_FALSE(buffer.failed());
    }
}

enum Unscoped { UNSCOPED_SEVEN = 7 };

TEST(TextBufferFormat, EveryKindOfValueAsAStreamPrintsItInEveryState) {
    const char array[] = "array";
    char mutable_text[] = "mutable";
    const int object = 0;
    const auto values = std::make_tuple(
        // integers of every width and sign, their extremes, zero and -1
        std::numeric_limits<short>::min(), static_cast<short>(-7),
        std::numeric_limits<unsigned short>::max(), INT_MIN, INT_MAX, -1, 0, UINT_MAX,
        std::numeric_limits<long>::min(), std::numeric_limits<long>::max(),
        std::numeric_limits<unsigned long>::max(), std::numeric_limits<long long>::min(),
        std::numeric_limits<long long>::max(), std::numeric_limits<unsigned long long>::max(),
        std::size_t{42}, std::int32_t{-2147483647}, std::uint64_t{4096},
        // the character types and bool
        'x', std::int8_t{65}, std::uint8_t{200}, static_cast<signed char>('C'), true, false,
        // strings, and a path as log statements insert it (UTF-8)
        "literal", static_cast<char*>(mutable_text), std::string("string"),
        std::string_view("view"), std::string("a\0b", 3), std::string(),
        std::string("C:\\Users\\J\xc3\xb6rg\\AppData\\launcher.exe"),
        // what only a stream formats
        1.5, -0.0, 1e20, 0.1f, 123456789.0, static_cast<const void*>(&object), UNSCOPED_SEVEN);
    int row = 0;
    std::apply([&](const auto&... value) { (expect_as_a_stream(row++, value), ...); }, values);
    expect_as_a_stream(row++, array); // as an array, which a tuple would turn into a pointer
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
