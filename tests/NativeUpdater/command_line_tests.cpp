// The relaunch command line: quote_if_spaced as it stands, and the quoting
// that makes every argument reach the launcher unchanged.
#include "NativeUpdater.h"
#include "test_platform.h"
#include "updater_test_support.h"

#include <gtest/gtest.h>

namespace tarvik::updater::test {
namespace {

struct QuoteCase {
    const char* text;
    const char* spaced;   // quote_if_spaced
    const char* argument; // quote_argument
};

const QuoteCase quote_cases[] = {
    {"abc", "abc", "abc"},
    {"a b", "\"a b\"", "\"a b\""},
    {"C:\\Program Files\\x", "\"C:\\Program Files\\x\"", "\"C:\\Program Files\\x\""},
    // Only a space makes quote_if_spaced quote; a tab does not.
    {"a\tb", "a\tb", "\"a\tb\""},
    // Embedded quotes are copied bare by quote_if_spaced ...
    {"say\"hi\"", "say\"hi\"", "\"say\\\"hi\\\"\""},
    {"say \"hi\"", "\"say \"hi\"\"", "\"say \\\"hi\\\"\""},
    // ... and so are trailing backslashes, which would swallow the quote.
    {"D:\\My Data\\", "\"D:\\My Data\\\"", "\"D:\\My Data\\\\\""},
    {"D:\\Data\\", "D:\\Data\\", "D:\\Data\\"},
    // Backslashes before a quote are doubled, others are left alone.
    {"a\\\"b", "a\\\"b", "\"a\\\\\\\"b\""},
    {"a\\\\b c", "\"a\\\\b c\"", "\"a\\\\b c\""},
    {"\\\\server\\share", "\\\\server\\share", "\\\\server\\share"},
    {"", "", "\"\""},
};

TEST(Quoting, TableOfCases) {
    for (const auto& c : quote_cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(quote_if_spaced(N(c.text)), N(c.spaced));
        EXPECT_EQ(quote_argument(N(c.text)), N(c.argument));
    }
}

TEST(Quoting, EqualsQuoteIfSpacedWithoutQuotesTabsOrTrailingBackslashes) {
    for (const char* text : {"--workDir", "D:\\Data", "My Launcher", "a\\b c", " lead", "trail ",
                             "two  spaces", "\\\\unc\\path x", "ü ñ 日本"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(quote_argument(N(text)), quote_if_spaced(N(text)));
    }
}

TEST(CommandLine, PathWithSpacesAndArguments) {
    EXPECT_EQ(
        build_command_line(N("C:/Games/My Launcher/launcher.exe"), {N("--workDir"), N("D:\\Data")}),
        N("\"C:\\Games\\My Launcher\\launcher.exe\" --workDir D:\\Data"));
}

TEST(CommandLine, NoArgumentsGiveThePathAlone) {
    EXPECT_EQ(build_command_line(N("C:/Games/launcher.exe"), {}), N("C:\\Games\\launcher.exe"));
    EXPECT_EQ(build_command_line(N("C:\\My Games\\launcher.exe"), {}),
              N("\"C:\\My Games\\launcher.exe\""));
    // A tab splits the program name as a space would.
    EXPECT_EQ(build_command_line(N("C:/Tab\tGames/launcher.exe"), {}),
              N("\"C:\\Tab\tGames\\launcher.exe\""));
}

TEST(CommandLine, SkipUpdateIsTheLastWord) {
    const auto line = build_command_line(N("C:\\launcher.exe"), {N("--foo"), N("--skipUpdate")});
    EXPECT_EQ(line, N("C:\\launcher.exe --foo --skipUpdate"));
}

TEST(CommandLine, TheLaunchersParserGetsEveryArgumentBack) {
    const std::vector<native_string_t> args = {
        N("--workDir"), N("D:\\My Data\\"), N("say \"hi\""), N(""),   N("a\\\\\"b"),
        N("tab\there"), N("\\\\srv\\x\\"),  N("\""),         N("\\"), N("ü ñ 日本"),
    };
    const native_string_t program = N("C:\\My Games\\launcher.exe");
    const auto parsed = split_command_line(build_command_line(program, args));
    if (!parsed)
        GTEST_SKIP() << "CommandLineToArgvW exists only on Windows";
    std::vector<native_string_t> expected = {program};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(*parsed, expected);
}

} // namespace
} // namespace tarvik::updater::test
