/*
 * Checks what a log statement turns into: the line given to the log and the breadcrumb or event
 * given to the client. The fixture's journal holds both outputs in one sequence, so the tests
 * compare their order as well as their text; until install_client() is called, lines alone appear
 * in it. Most expected prefixes are built from __LINE__ - 1, read directly below the statement, so
 * nothing, not even a comment, may come between those two lines. The name tables and
 * source_file_name are tested first, without the fixture.
 */
#include "log_test_support.h"

#include "filesystem/path.h"
#include "logging/Log.h"
#include "logging/LogLevel.h"

#include <date/date.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <regex>

namespace {

using logging::LogCategory;
using logging::LogLevel;
using tarvik::test::JournalEntry;

using ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;

// Cut to 100 ns units, so that date::format prints seven fractional digits and the text has the
// same 27 characters as the time in a line's prefix.
date::sys_time<ticks> now_ticks() {
    return std::chrono::time_point_cast<ticks>(std::chrono::system_clock::now());
}

// "[Level: YYYY-MM-DD hh:mm:ss.fffffff: log_statements_test.cpp(LINE)] "
// Seconds with a fraction, as the client gets them, in whole microseconds.
std::int64_t microseconds(double seconds) {
    // Doubles near 1.7e9 are about 0.24 microseconds apart, so a whole microsecond may be stored
    // slightly low. Rounding gets it back; a plain cast could come out one too small.
    return std::llround(seconds * 1e6);
}

std::int64_t now_microseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The time in a line's prefix, "[Level: 2026-01-02 03:04:05.1234567: ...",
// in whole microseconds since 1970 (the seventh digit dropped).
std::int64_t line_time_microseconds(const std::string& line) {
    // The first ": " ends the level: in "[Info: 2026-..." it stands at 5, so the scan starts at 7,
    // on the year.
    const std::size_t start = line.find(": ") + 2;
    int year = 0;
    unsigned month = 0, day = 0;
    long long hour = 0, minute = 0, second = 0, fraction = 0;
    // %6lld stops after six digits, so .1234567 is read as 123456. If any of the seven fields is
    // missing the result is -1, which matches no present-day time.
    if (std::sscanf(line.c_str() + start, "%d-%u-%u %lld:%lld:%lld.%6lld", &year, &month, &day,
                    &hour, &minute, &second, &fraction) != 7)
        return -1;
    const date::sys_days days{date::year{year} / date::month{month} / date::day{day}};
    // Days since 1970 plus the time of day, in seconds: 1970-01-02 00:00:01.000002 gives 1 * 86400
    // + 1 = 86401, and with the fraction 86401000002.
    const long long whole =
        days.time_since_epoch().count() * 86400LL + hour * 3600 + minute * 60 + second;
    return whole * 1'000'000 + fraction;
}

// The result is regex source. Text that a test appends is read as a pattern too, so the dot in
// "value 42 1.5" would match any character there.
std::string line_prefix_pattern(const std::string& level, int line) {
    return "\\[" + level +
           ": \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{7}: log_statements_test\\.cpp\\(" +
           std::to_string(line) + "\\)\\] ";
}

// The prefix of an event that has no line. It holds no time, so tests can compare the whole text
// for equality instead of matching a pattern.
std::string stream_prefix(const std::string& level, int line) {
    return "[" + level + ": log_statements_test.cpp(" + std::to_string(line) + ")] ";
}

// Stands for a value whose inserter fails: it sets failbit and leaves the stream in that state, so
// standard inserters after it write nothing.
struct Failing {};
std::ostream& operator<<(std::ostream& out, Failing) {
    out.setstate(std::ios::failbit);
    return out;
}

// ---- name tables -----------------------------------------------------------

TEST(LogLevelNames, EachLevelHasItsThreeNames) {
    struct Case {
        LogLevel level;
        const char* key;
        const char* line_name;
        const char* stream_name;
        const char* sentry_name;
    };
    const Case cases[] = {
        {LogLevel::DEBUG, "debug", "Debug", "Debug", "debug"},
        {LogLevel::INFO, "info", "Info", "Info", "info"},
        {LogLevel::WARNING, "warning", "Warning", "Warning", "warning"},
        {LogLevel::ERROR, "error", "Error", "Error", "error"},
        // The file's table stops at ERROR: an exception-level line says
        // INVALID; the service knows no "exception" level.
        {LogLevel::EXCEPTION, "exception", "INVALID", "Exception", "error"},
    };
    EXPECT_EQ(logging::level_keys().size(), 5u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // c refers into the array, so &c - cases is the row's index. The rows must stay in the
        // order of the level values, DEBUG at 0 to EXCEPTION at 4.
        EXPECT_EQ(static_cast<int>(c.level), static_cast<int>(&c - cases));
        EXPECT_EQ(logging::level_keys().at(c.level), c.key);
        EXPECT_EQ(logging::line_level_name(c.level), c.line_name);
        EXPECT_EQ(logging::stream_level_name(c.level), c.stream_name);
        EXPECT_EQ(logging::sentry_level_name(c.level), c.sentry_name);
    }
    // One below the first level, one past the last and one far out: the lookups must fall back to
    // a fixed name instead of throwing or reading past a table.
    for (int outside : {-1, 5, 1000}) {
        EXPECT_EQ(logging::line_level_name(static_cast<LogLevel>(outside)), "INVALID");
        EXPECT_EQ(logging::stream_level_name(static_cast<LogLevel>(outside)), "INVALID");
        EXPECT_EQ(logging::sentry_level_name(static_cast<LogLevel>(outside)), "error");
    }
    static_assert(sizeof(LogLevel) == 4 && sizeof(LogCategory) == 4);
}

TEST(LogCategoryNames, AllEighteenInOrder) {
    const char* names[] = {"startup",   "shutdown",  "auth",           "messaging", "game",
                           "network",   "analytics", "product",        "skins",     "thread",
                           "modeldata", "config",    "lumenplay",      "test",      "update",
                           "file",      "parsing",   "velmoraservices"};
    const auto& table = logging::category_names();
    // This has to stop the test on a mismatch: the loop below takes names[value] once per table
    // entry and would run past the array if the table were longer.
    ASSERT_EQ(table.size(), 18u);
    int value = 0;
    // Relies on the table being iterated in the order of the category values, which must run from
    // 0 to 17 without a gap.
    for (const auto& [category, name] : table) {
        EXPECT_EQ(static_cast<int>(category), value);
        EXPECT_EQ(name, names[value]);
        ++value;
    }
    // The loop compares numbers and names but mentions no enumerator. These lookups tie three of
    // them to their names, for example UPDATE to the entry at 14.
    EXPECT_EQ(table.at(LogCategory::UPDATE), "update");
    EXPECT_EQ(table.at(LogCategory::NETWORK), "network");
    EXPECT_EQ(table.at(LogCategory::VELMORASERVICES), "velmoraservices");
}

// Both slashes separate, on each platform, and a drive prefix is cut off, so a path from either
// kind of build is shortened alike. The odd rows fix the edges: a trailing slash or "/." yields
// the component before it, while ".." stays.
TEST(SourceFileName, LastComponentOfTheWindowsReading) {
    struct Case {
        const char* source;
        const char* expected;
    };
    const Case cases[] = {
        {"C:\\build\\NativeUpdater\\windows\\NativeUpdaterWin32.cpp", "NativeUpdaterWin32.cpp"},
        {"/work/main/common/src/net/NetQueue.cpp", "NetQueue.cpp"},
        {"relative/mixed\\Sep.h", "Sep.h"},
        {"plain.cpp", "plain.cpp"},
        {"\\\\server\\share\\Share.cpp", "Share.cpp"},
        {"C:Drive.cpp", "Drive.cpp"},
        {"C:", "C"},
        {"dir/trailing/", "trailing"},
        {"dir/.", "dir"},
        {"dir/..", ".."},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(logging::source_file_name(c.source), c.expected);
        // The logging function must also agree with the path library's reading of the same text,
        // so a change to one of them has to be matched in the other.
        EXPECT_EQ(logging::source_file_name(c.source),
                  tarvik::filesystem::file_name(tarvik::filesystem::parse_windows(c.source)));
    }
}

// ---- line statements ---------------------------------------------------------

class LogStatementTest : public tarvik::test::LogRecorderTest {};

TEST_F(LogStatementTest, LineCarriesLevelUtcTimeFileAndLine) {
    const auto before = now_ticks();
    // Each operand takes a different inserter: true prints as 1 without boolalpha, and 255 after
    // std::hex prints as ff.
    LOG_LINE(WARNING) << "value " << 42 << ' ' << 1.5 << ' ' << true << ' ' << std::hex << 255;
    const int line = __LINE__ - 1;
    const auto after = now_ticks();

    ASSERT_EQ(lines().size(), 1u);
    const std::string text = lines()[0];
    std::smatch match;
    ASSERT_TRUE(std::regex_match(
        text, match, std::regex(line_prefix_pattern("Warning", line) + "value 42 1.5 1 ff")))
        << text;

    // The stamp is UTC: it lies between two system-clock readings. The form
    // has a fixed width, so text order is time order.
    const std::string stamp = text.substr(10, 27);
    // The stamp was cut out after the ten characters of "[Warning: ". Equality is allowed at both
    // ends, since the clock may not advance between two readings.
    EXPECT_LE(date::format("%F %T", before), stamp);
    EXPECT_LE(stamp, date::format("%F %T", after));
}

TEST_F(LogStatementTest, TimeIsTakenWhenTheStatementStarts) {
    std::string started_text;
    {
        // Declared by name instead of through the macro, so that the statement lasts until the
        // closing brace and its start and end can be kept apart.
        logging::LogLine line(LogLevel::INFO, logging::source_file_view(__FILE__), __LINE__);
        // Read after the constructor has run, so a time taken there cannot be later than this one.
        // A time taken at the end would be later, because the loop below waits for the clock to
        // move on.
        const auto started = now_ticks();
        started_text = date::format("%F %T", started);
        // Let the clock move past the moment the line began before it ends.
        while (now_ticks() <= started) {
        }
        line << "ends later";
    }
    // The closing brace destroyed the line object, and that is what hands the line over; inside
    // the block there would be nothing to read yet.
    ASSERT_EQ(lines().size(), 1u);
    const std::string stamp = lines()[0].substr(7, 27); // after "[Info: "
    EXPECT_LE(stamp, started_text) << lines()[0];
}

TEST_F(LogStatementTest, StatementWithNothingInsertedIsItsPrefixAlone) {
    install_client();
    LOG_LINE(INFO);
    const int line_only = __LINE__ - 1;
    LOG_BREADCRUMB(ERROR, UPDATE);
    const int breadcrumb = __LINE__ - 1;

    // Three entries: the line of the first statement, then the breadcrumb and the line of the
    // second.
    const auto entries = journal_->entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].kind, JournalEntry::LINE);
    EXPECT_TRUE(
        std::regex_match(entries[0].text, std::regex(line_prefix_pattern("Info", line_only))))
        << entries[0].text;
    // The client still hears of the step: its message is the line's prefix.
    ASSERT_EQ(entries[1].kind, JournalEntry::BREADCRUMB);
    EXPECT_EQ(entries[2].kind, JournalEntry::LINE);
    EXPECT_EQ(entries[1].breadcrumb.message, entries[2].text);
    EXPECT_TRUE(std::regex_match(entries[1].breadcrumb.message,
                                 std::regex(line_prefix_pattern("Error", breadcrumb))))
        << entries[1].breadcrumb.message;
}

// std::hex stays set on a stream until it is changed. If statements shared one stream without
// resetting it, the second 255 would print as ff as well.
TEST_F(LogStatementTest, EachStatementStartsWithDefaultFormatting) {
    LOG_LINE(INFO) << std::hex << 255;
    LOG_LINE(INFO) << 255;
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_EQ(lines()[0].substr(lines()[0].size() - 2), "ff");
    EXPECT_EQ(lines()[1].substr(lines()[1].size() - 3), "255");
}

// The client is installed first, so an empty journal shows that the level was dropped on both ways
// out, not that there was nobody to receive it.
TEST_F(LogStatementTest, DebugStatementsProduceNothingAnywhere) {
    install_client();
    LOG_LINE(DEBUG) << "debug line";
    LOG_BREADCRUMB(DEBUG, UPDATE) << "debug breadcrumb";
    LOG_EVENT_LINE(DEBUG) << "debug event with line";
    LOG_EVENT(DEBUG) << "debug event";
    EXPECT_TRUE(journal_->entries().empty());
}

TEST_F(LogStatementTest, ExceptionLevelIsInvalidInTheLineAndExceptionInTheStream) {
    install_client();
    LOG_EVENT_LINE(EXCEPTION) << "boom";
    const int attached_line = __LINE__ - 1;
    LOG_EVENT(EXCEPTION) << "boom alone";
    const int event_line = __LINE__ - 1;

    const auto entries = journal_->entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_TRUE(std::regex_match(
        entries[1].text, std::regex(line_prefix_pattern("INVALID", attached_line) + "boom")))
        << entries[1].text;
    // An event with a line carries that line's text, so the client reads INVALID here too. The
    // stream's own name, Exception, appears just where no line is attached.
    EXPECT_EQ(entries[0].text, entries[1].text);
    EXPECT_EQ(entries[2].kind, JournalEntry::EVENT);
    EXPECT_EQ(entries[2].text, stream_prefix("Exception", event_line) + "boom alone");
}

TEST_F(LogStatementTest, MovedFromLineProducesNothing) {
    {
        logging::LogLine first(LogLevel::INFO, logging::source_file_view(__FILE__), __LINE__);
        first << "kept ";
        // The move takes along the text inserted so far, "kept ". From here on first is disabled:
        // what is inserted into it is dropped, and its destruction writes nothing.
        logging::LogLine second(std::move(first));
        first << "lost";
        second << "text";
        EXPECT_FALSE(first.enabled());
    }
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_NE(lines()[0].find("] kept text"), std::string::npos) << lines()[0];

    // The statement macros move their line into the stream: still one line.
    LOG_BREADCRUMB(INFO, UPDATE) << "once";
    LOG_EVENT_LINE(ERROR) << "once";
    // One line from the block above and one from each macro. No client is installed, so the
    // breadcrumb and the event themselves leave no entry.
    EXPECT_EQ(lines().size(), 3u);
}

TEST_F(LogStatementTest, FailedStreamProducesNothing) {
    install_client();
    // The text before the failure is lost as well: a statement whose stream has failed is dropped
    // whole, so that no half-finished text goes out.
    LOG_LINE(INFO) << "before " << Failing{} << " after";
    LOG_BREADCRUMB(INFO, UPDATE) << Failing{};
    LOG_EVENT(ERROR) << Failing{};
    EXPECT_TRUE(journal_->entries().empty());
}

// A value with a line break (a file name, say) must not forge a line of
// its own: every C0 control character after the prefix is written escaped,
// in the line and in what the client receives alike.
TEST_F(LogStatementTest, ControlCharactersAreEscapedSoAStatementStaysOneLine) {
    struct Case {
        std::string text;
        std::string written;
    };
    // Line feed, carriage return and tab get their short escapes, other C0 characters \x and two
    // upper-case digits, so 0x1b is written \x1B. A backslash already in the text is not doubled.
    // In the source, the explicit length 4 keeps the NUL in the string, and "bell\x07" is split
    // from "esc" because the e would otherwise be read as another hex digit.
    const Case cases[] = {
        {"name\n[Info: 2026-01-01 00:00:00.0000000: NativeUpdaterWin32.cpp(1)] Update succeeded!",
         "name\\n[Info: 2026-01-01 00:00:00.0000000: NativeUpdaterWin32.cpp(1)] Update succeeded!"},
        {"cr\rlf\ncrlf\r\n", "cr\\rlf\\ncrlf\\r\\n"},
        {"tab\there", "tab\\there"},
        {std::string("nul\0", 4) + "bell\x07"
                                   "esc\x1b"
                                   " us\x1f",
         "nul\\x00bell\\x07esc\\x1B us\\x1F"},
        // Not C0: kept as they are.
        {"space ~ del\x7f \xc3\xbc C:\\Games\\new", "space ~ del\x7f \xc3\xbc C:\\Games\\new"},
    };
    install_client();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        journal_->clear();
        LOG_LINE(INFO) << c.text;
        LOG_BREADCRUMB(INFO, UPDATE) << c.text;
        LOG_EVENT(ERROR) << c.text;
        const auto entries = journal_->entries();
        // One line from LOG_LINE, a breadcrumb and its line from LOG_BREADCRUMB, and one event
        // from LOG_EVENT.
        ASSERT_EQ(entries.size(), 4u);
        for (const JournalEntry& e : entries) {
            const std::string& text =
                e.kind == JournalEntry::BREADCRUMB ? e.breadcrumb.message : e.text;
            // The search must run from the front: the first ")] " closes the real prefix, while
            // the first case has another one inside its text.
            EXPECT_EQ(text.substr(text.find(")] ") + 3), c.written);
        }
    }
    // A manipulator that writes a line end is escaped the same way.
    journal_->clear();
    // std::endl inserts '\n' and flushes. The flush must not send the line early; the line feed is
    // escaped like any other and the statement still gives one line.
    LOG_LINE(INFO) << "first" << std::endl;
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0].substr(lines()[0].find(")] ") + 3), "first\\n");
}

// ---- the client slot ---------------------------------------------------------

TEST_F(LogStatementTest, EmptySlotStillGivesTheLines) {
    LOG_BREADCRUMB(INFO, UPDATE) << "breadcrumb";
    LOG_EVENT_LINE(ERROR) << "event";
    LOG_EVENT(ERROR) << "event only";
    // The breadcrumb and the event with a line still write their lines. The event without one has
    // nowhere to go and leaves nothing.
    ASSERT_EQ(journal_->entries().size(), 2u);
    EXPECT_EQ(lines().size(), 2u);
}

TEST_F(LogStatementTest, BreadcrumbReachesTheClientBeforeTheLine) {
    install_client();
    LOG_BREADCRUMB(WARNING, NETWORK) << "step " << 3;
    const int line = __LINE__ - 1;

    const auto entries = journal_->entries();
    ASSERT_EQ(entries.size(), 2u);
    ASSERT_EQ(entries[0].kind, JournalEntry::BREADCRUMB);
    ASSERT_EQ(entries[1].kind, JournalEntry::LINE);
    const SentryBreadcrumb& crumb = entries[0].breadcrumb;
    EXPECT_EQ(crumb.level, "warning");
    EXPECT_EQ(crumb.category, "network");
    EXPECT_EQ(crumb.type, "default");
    // An exact comparison, so the client's time must already be cut to whole microseconds. With a
    // line showing .1234567 it has to arrive as .123456; the full value would round to .123457 and
    // differ.
    EXPECT_EQ(microseconds(crumb.timestamp), line_time_microseconds(entries[1].text));
    // The message is the log line itself, time included.
    EXPECT_EQ(crumb.message, entries[1].text);
    EXPECT_TRUE(std::regex_match(crumb.message,
                                 std::regex(line_prefix_pattern("Warning", line) + "step 3")))
        << crumb.message;
}

// The client learns each statement's level by the service's names and its
// time: an attached line's own (the time its prefix shows, to the
// microsecond), else the moment the stream began.
TEST_F(LogStatementTest, ClientGetsTheServicesLevelAndTheStatementsTime) {
    install_client();
    struct Case {
        LogLevel level;
        const char* sentry_name;
    };
    const Case cases[] = {{LogLevel::INFO, "info"},
                          {LogLevel::WARNING, "warning"},
                          {LogLevel::ERROR, "error"},
                          {LogLevel::EXCEPTION, "error"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentry_name);
        journal_->clear();
        // Built by hand because the level is a variable here, while the macros take its bare name.
        // >> and << have equal precedence and group from the left, so the line is attached to the
        // stream before "crumb" is inserted.
        logging::LogLine(c.level, logging::source_file_view(__FILE__), __LINE__) >>
            logging::BreadcrumbStream(c.level, logging::source_file_view(__FILE__), __LINE__,
                                      LogCategory::UPDATE, "default")
                << "crumb";
        logging::LogLine(c.level, logging::source_file_view(__FILE__), __LINE__) >>
            logging::EventStream(c.level, logging::source_file_view(__FILE__), __LINE__) << "event";
        // An event without a line shows no time in its text, so its time is checked to lie between
        // two clock readings instead.
        const std::int64_t before = now_microseconds();
        logging::EventStream(c.level, logging::source_file_view(__FILE__), __LINE__) << "alone";
        const std::int64_t after = now_microseconds();

        const auto entries = journal_->entries();
        ASSERT_EQ(entries.size(), 5u);
        ASSERT_EQ(entries[0].kind, JournalEntry::BREADCRUMB);
        ASSERT_EQ(entries[2].kind, JournalEntry::EVENT);
        ASSERT_EQ(entries[4].kind, JournalEntry::EVENT);
        // The order is breadcrumb, line, event, line, event. Entries 0 and 2 are thus each
        // followed by the line whose time they must share. The journal keeps an event's level and
        // time in the breadcrumb field too.
        for (std::size_t i : {0u, 2u}) {
            EXPECT_EQ(entries[i].breadcrumb.level, c.sentry_name);
            EXPECT_EQ(microseconds(entries[i].breadcrumb.timestamp),
                      line_time_microseconds(entries[i + 1].text))
                << entries[i + 1].text;
        }
        EXPECT_EQ(entries[4].breadcrumb.level, c.sentry_name);
        EXPECT_LE(before, microseconds(entries[4].breadcrumb.timestamp));
        EXPECT_LE(microseconds(entries[4].breadcrumb.timestamp), after);
    }
}

TEST_F(LogStatementTest, EventWithLineSendsTheLineTextFirst) {
    install_client();
    LOG_EVENT_LINE(ERROR) << "update failed: " << 5;
    const auto entries = journal_->entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].kind, JournalEntry::EVENT);
    EXPECT_EQ(entries[1].kind, JournalEntry::LINE);
    // The client receives the complete line, time included, and not the shorter stream prefix that
    // an event has on its own.
    EXPECT_EQ(entries[0].text, entries[1].text);
}

TEST_F(LogStatementTest, EventOnlyCarriesTheStreamPrefixAndNoLine) {
    install_client();
    LOG_EVENT(ERROR) << "request failed";
    const int line = __LINE__ - 1;
    const auto entries = journal_->entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].kind, JournalEntry::EVENT);
    EXPECT_EQ(entries[0].text, stream_prefix("Error", line) + "request failed");

    // Even with nothing inserted, the prefix alone is a text worth sending.
    LOG_EVENT(WARNING);
    EXPECT_EQ(journal_->texts(JournalEntry::EVENT).back(), stream_prefix("Warning", __LINE__ - 1));
}

// The slot is looked up when the stream ends. A lookup in the constructor would find it empty here
// and lose the event.
TEST_F(LogStatementTest, ClientIsReadWhenTheStatementEnds) {
    {
        logging::EventStream event(LogLevel::ERROR, logging::source_file_view(__FILE__), __LINE__);
        event << "late client";
        install_client(); // after the statement began, before it ends
    }
    EXPECT_EQ(journal_->texts(JournalEntry::EVENT).size(), 1u);
}

} // namespace
