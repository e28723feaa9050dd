/*
 * Pins down how path text in Windows, POSIX and generic form becomes a root plus a list of
 * components, and how that pair is printed, joined, shortened and normalised. Expected values are
 * mostly built field by field with make, so a parser's result is compared with data that no parser
 * produced. The main table sends each text through its parser, then both printers, then back
 * through the generic parser. The later tests use the parsers as a short way to write inputs, so a
 * fault in parsing can show up there as well.
 */
#include "filesystem/path.h"

#include <gtest/gtest.h>

#include <utf8.h>

#include <functional>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

namespace tarvik::filesystem {
// Failure messages show paths in a readable form.
void PrintTo(const path& p, std::ostream* out) {
    *out << "{root \"" << p.root << "\", components [";
    // The separator goes in front of every item but the first, so an empty list prints as [] and
    // two items print as ["a", "b"].
    for (std::size_t i = 0; i < p.components.size(); ++i)
        *out << (i ? ", \"" : "\"") << p.components[i] << "\"";
    *out << "]}";
}
} // namespace tarvik::filesystem

namespace {

using namespace tarvik::filesystem;

// Sets the fields directly and checks nothing, so it can also hold components the parsers drop,
// such as the "." entries in the hand_built_dots case.
path make(std::string root, std::vector<std::string> components) {
    path p;
    p.root = std::move(root);
    p.components = std::move(components);
    return p;
}

// One input with its three expected results. The printed forms need not equal the input: "C:foo"
// is stored as root "C" with "foo" and prints as "C:\foo".
struct parse_case {
    const char* parser;
    std::function<path(std::string_view)> parse;
    std::string text;
    path expected;
    std::string native;  // native_string of the result
    std::string generic; // generic_string of the result
};

// The wrappers give the three parsers one common type, so a table row can carry the parser it is
// meant for.
const std::function<path(std::string_view)> windows = parse_windows;
const std::function<path(std::string_view)> posix = parse_posix;
const std::function<path(std::string_view)> generic = parse_generic;

// The root is kept without its punctuation: "C" for a drive, two backslashes for a share, "/" for
// POSIX and nothing for a relative path. The printers add the punctuation back, so root "C"
// becomes "C:" natively and "/C" generically.
TEST(PathTest, ParsersSplitRootAndComponentsAndPrintersWriteThemBack) {
    // The generic form writes "/" and the root, then "/" before each component. With root "/" and
    // components usr and lib that gives "/", "/" and "/usr/lib", hence the three slashes in
    // "///usr/lib". A relative path gets no leading slash, which is how parse_generic tells the
    // two apart.
    const std::vector<parse_case> cases = {
        // Windows form.
        {"windows", windows, "C:\\Users\\a\\..\\b\\.\\", make("C", {"Users", "a", "..", "b"}),
         "C:\\Users\\a\\..\\b", "/C/Users/a/../b"},
        {"windows", windows, "C:foo", make("C", {"foo"}), "C:\\foo", "/C/foo"},
        {"windows", windows, "C:", make("C", {}), "C:", "/C"},
        {"windows", windows, "C:\\", make("C", {}), "C:", "/C"},
        {"windows", windows, "C:/a\\b//c", make("C", {"a", "b", "c"}), "C:\\a\\b\\c", "/C/a/b/c"},
        {"windows", windows, "\\\\server\\share\\x", make("\\\\", {"server", "share", "x"}),
         "\\\\server\\share\\x", "/\\\\/server/share/x"},
        {"windows", windows, "\\\\", make("\\\\", {}), "\\\\", "/\\\\"},
        {"windows", windows, "", make("", {}), ".", ""},
        {"windows", windows, ".", make("", {}), ".", ""},
        {"windows", windows, ".\\.\\", make("", {}), ".", ""},
        {"windows", windows, "..\\..\\x", make("", {"..", "..", "x"}), "..\\..\\x", "../../x"},
        {"windows", windows, "a\\\\b/./c\\", make("", {"a", "b", "c"}), "a\\b\\c", "a/b/c"},
        // A single leading separator is only a separator in Windows form.
        {"windows", windows, "\\a\\b", make("", {"a", "b"}), "a\\b", "a/b"},
        {"windows", windows, "/\\x", make("", {"x"}), "x", "x"},
        {"windows", windows, "C", make("", {"C"}), "C", "C"},
        {"windows", windows, "\xC3\xA9\\\xE2\x82\xAC", make("", {"\xC3\xA9", "\xE2\x82\xAC"}),
         "\xC3\xA9\\\xE2\x82\xAC", "\xC3\xA9/\xE2\x82\xAC"},
        // POSIX form: only "/" separates, no drives or shares.
        {"posix", posix, "/", make("/", {}), "/:", "//"},
        {"posix", posix, "/usr//lib/", make("/", {"usr", "lib"}), "/:\\usr\\lib", "///usr/lib"},
        {"posix", posix, "//x", make("/", {"x"}), "/:\\x", "///x"},
        {"posix", posix, "a/./b", make("", {"a", "b"}), "a\\b", "a/b"},
        {"posix", posix, "a\\b", make("", {"a\\b"}), "a\\b", "a\\b"},
        {"posix", posix, "C:/x", make("", {"C:", "x"}), "C:\\x", "C:/x"},
        {"posix", posix, "", make("", {}), ".", ""},
        {"posix", posix, "../x", make("", {"..", "x"}), "..\\x", "../x"},
        // Generic form: what generic_string writes.
        {"generic", generic, "/C/a", make("C", {"a"}), "C:\\a", "/C/a"},
        {"generic", generic, "/C", make("C", {}), "C:", "/C"},
        {"generic", generic, "//", make("/", {}), "/:", "//"},
        {"generic", generic, "///usr/lib", make("/", {"usr", "lib"}), "/:\\usr\\lib", "///usr/lib"},
        {"generic", generic, "/\\\\/server/share", make("\\\\", {"server", "share"}),
         "\\\\server\\share", "/\\\\/server/share"},
        {"generic", generic, "a/b", make("", {"a", "b"}), "a\\b", "a/b"},
        {"generic", generic, "", make("", {}), ".", ""},
        {"generic", generic, "/C/./a//b/", make("C", {"a", "b"}), "C:\\a\\b", "/C/a/b"},
    };
    for (const parse_case& c : cases) {
        // All rows fail on the same few lines below, so the trace names the parser and the input
        // text.
        SCOPED_TRACE(std::string(c.parser) + " \"" + c.text + "\"");
        const path p = c.parse(c.text);
        EXPECT_EQ(p, c.expected);
        EXPECT_EQ(native_string(p), c.native);
        EXPECT_EQ(generic_string(p), c.generic);
        // Only the generic form is held to a full round trip. The native form can lose structure:
        // the single POSIX component "a\b" and the two components a and b both print natively as
        // "a\b".
        EXPECT_EQ(parse_generic(generic_string(p)), p) << "generic form does not read back";
    }
}

// Both system forms need some name for the current folder, hence the dot. The generic form stays
// empty, and parse_generic reads that back as the empty path.
TEST(PathTest, EmptyPathPrintsAsDotNativelyAndAsNothingGenerically) {
    const path empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(native_string(empty), ".");
    EXPECT_EQ(generic_string(empty), "");
    EXPECT_EQ(posix_string(empty), ".");
}

TEST(PathTest, PosixStringIsTheFormPosixCallsTake) {
    EXPECT_EQ(posix_string(parse_posix("/usr/lib")), "/usr/lib");
    EXPECT_EQ(posix_string(parse_posix("/")), "/");
    EXPECT_EQ(posix_string(parse_posix("a/b")), "a/b");
    // A drive has no POSIX spelling, so a path with a drive root comes out in its Windows form.
    EXPECT_EQ(posix_string(parse_windows("C:\\a")), "C:\\a");
}

// The root of the right side decides: if it is set, the left side is dropped entirely, otherwise
// the right components are appended to the left ones. Nothing is normalised on the way, so "C:\a"
// joined with "../b" keeps its "..".
TEST(PathTest, JoinAppendsRelativeComponentsAndTakesRootedPathsAsTheyAre) {
    struct join_case {
        const char* name;
        path left;
        path right;
        path expected;
    };
    const std::vector<join_case> cases = {
        {"drive_and_relative", parse_windows("C:\\a"), parse_posix("b/c"),
         make("C", {"a", "b", "c"})},
        {"rooted_right_wins", parse_windows("C:\\a"), parse_windows("D:\\z"), make("D", {"z"})},
        {"posix_root_wins", parse_windows("C:\\a"), parse_posix("/etc"), make("/", {"etc"})},
        {"share_wins", parse_posix("/x"), parse_windows("\\\\s\\h"), make("\\\\", {"s", "h"})},
        {"empty_left", path{}, parse_posix("a"), make("", {"a"})},
        {"empty_right", parse_windows("C:\\a"), path{}, make("C", {"a"})},
        {"dot_dot_kept", parse_windows("C:\\a"), parse_posix("../b"), make("C", {"a", "..", "b"})},
    };
    for (const join_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(join(c.left, c.right), c.expected);
    }
    // The text form reads its right side as POSIX text.
    EXPECT_EQ(native_string(join(parse_windows("C:\\a"), "b/c")), "C:\\a\\b\\c");
    // A leading slash gives the text a POSIX root, so it replaces the drive path just as a rooted
    // path object would.
    EXPECT_EQ(join(parse_windows("C:\\a"), "/etc"), make("/", {"etc"}));
    // A backslash is an ordinary character in POSIX text, so "b\c" stays one component even though
    // the left side came from Windows text.
    EXPECT_EQ(join(parse_windows("C:\\a"), "b\\c"), make("C", {"a", "b\\c"}));
    // Only a component that is exactly "." is dropped while parsing; a name that merely starts
    // with a dot is kept whole.
    EXPECT_EQ(join(path{}, ".velmora_caverns"), make("", {".velmora_caverns"}));
}

// Each call removes one thing: the last component while there is one, then the root. "C:\a" goes
// to "C:" and then to the empty path, which is its own parent, so a loop that walks upwards has to
// stop on empty.
TEST(PathTest, ParentPathDropsTheLastComponentThenTheRoot) {
    const path drive = parent_path(parse_windows("C:\\a"));
    EXPECT_EQ(drive, make("C", {}));
    EXPECT_EQ(native_string(drive), "C:");
    EXPECT_EQ(parent_path(drive), path{});
    EXPECT_EQ(parent_path(parse_windows("a\\b")), make("", {"a"}));
    EXPECT_EQ(parent_path(parse_windows("a")), path{});
    EXPECT_EQ(parent_path(parse_posix("/")), path{});
    // The server of a share is an ordinary component, not part of the root, so it survives as the
    // parent of the share name.
    EXPECT_EQ(parent_path(parse_windows("\\\\s\\h")), make("\\\\", {"s"}));
    EXPECT_EQ(parent_path(path{}), path{});
    // The argument is left alone.
    const path original = parse_windows("C:\\a\\b");
    (void)parent_path(original);
    EXPECT_EQ(original, make("C", {"a", "b"}));
}

TEST(PathTest, FileNameIsTheLastComponentOrTheRoot) {
    EXPECT_EQ(file_name(parse_windows("C:\\a\\b.txt")), "b.txt");
    // With no component left the stored root is returned, which is "C" without the colon that
    // native_string would add.
    EXPECT_EQ(file_name(parse_windows("C:")), "C");
    EXPECT_EQ(file_name(parse_windows("\\\\")), "\\\\");
    EXPECT_EQ(file_name(parse_posix("/")), "/");
    EXPECT_EQ(file_name(path{}), "");
    EXPECT_EQ(file_name(parse_windows("..")), "..");
}

// A ".." cancels the nearest ordinary component before it. With none left it is dropped under a
// root and kept in a relative path. For "C:\..\..\a\..\..\x" the first two are dropped, the third
// cancels a, the fourth is dropped, and x remains.
TEST(PathTest, LexicallyNormalResolvesDotDotAgainstItsPredecessor) {
    struct normal_case {
        const char* name;
        path input;
        path expected;
    };
    const std::vector<normal_case> cases = {
        {"drive_path", parse_windows("C:\\Users\\a\\..\\b\\.\\"), make("C", {"Users", "b"})},
        {"relative_keeps_leading", parse_posix("../../x"), make("", {"..", "..", "x"})},
        {"rooted_drops_leading", parse_windows("C:\\..\\x"), make("C", {"x"})},
        {"rooted_drops_all_leading", parse_windows("C:\\..\\..\\a\\..\\..\\x"), make("C", {"x"})},
        {"posix_root_drops_leading", parse_posix("/../a"), make("/", {"a"})},
        {"share_drops_leading", parse_windows("\\\\..\\s"), make("\\\\", {"s"})},
        {"climbs_out_of_relative", parse_posix("a/../../x"), make("", {"..", "x"})},
        {"walk_resumes_at_predecessor", parse_posix("a/b/../../c"), make("", {"c"})},
        {"everything_cancels", parse_posix("a/b/../.."), make("", {})},
        {"dot_dot_stays_after_dot_dot", parse_posix("../a/.."), make("", {".."})},
        {"trailing_dot_dot", parse_posix("a/b/.."), make("", {"a"})},
        {"hand_built_dots", make("C", {".", "a", ".", "..", "b", "."}), make("C", {"b"})},
        {"nothing_to_do", parse_windows("C:\\a\\b"), make("C", {"a", "b"})},
        {"empty", path{}, path{}},
        {"bare_root", parse_windows("C:\\.."), make("C", {})},
    };
    for (const normal_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lexically_normal(c.input), c.expected);
        // A second pass must change nothing; in particular, leading ".." entries kept in a
        // relative path must survive it.
        EXPECT_EQ(lexically_normal(c.expected), c.expected) << "not idempotent";
    }
}

TEST(PathTest, FromWideConvertsCheckedAndParsesWindowsForm) {
    EXPECT_EQ(from_wide(std::u16string_view(u"C:\\Users\\\u00E9\\\xD83D\xDE00")),
              make("C", {"Users", "\xC3\xA9", "\xF0\x9F\x98\x80"}));
    EXPECT_EQ(from_wide(std::wstring_view(L"\\\\srv\\share")), make("\\\\", {"srv", "share"}));
    EXPECT_EQ(from_wide(std::u16string_view(u"C:\\TEMP\\")), make("C", {"TEMP"}));
    // A high surrogate with nothing after it, and below it a low surrogate with nothing before it:
    // each half alone must throw instead of being replaced or passed on.
    EXPECT_THROW(from_wide(std::u16string_view(u"C:\\bad\xD800")), utf8::invalid_utf16);
    EXPECT_THROW(from_wide(std::u16string_view(u"\xDC00")), utf8::invalid_utf16);
}

TEST(PathTest, NativeWideStringConvertsTheNativeFormChecked) {
    const path p = make("C", {"Users", "\xC3\xA9"});
    EXPECT_EQ(native_wide_string(p), u"C:\\Users\\\u00E9");
    EXPECT_EQ(native_wstring(p), L"C:\\Users\\\u00E9");
    EXPECT_EQ(native_wide_string(path{}), u".");
    // The byte FF cannot occur in UTF-8 at all, while E2 82 is the start of a three-byte character
    // cut off by the end of the text. The two cases throw different exceptions.
    EXPECT_THROW(native_wide_string(make("C", {"bad\xFF"})), utf8::invalid_utf8);
    EXPECT_THROW(native_wide_string(make("", {"cut\xE2\x82"})), utf8::not_enough_room);
}

TEST(PathTest, NativeFormFollowsThePlatform) {
    // The string type that os_string works with tells the platform: wide strings mean a Windows
    // build.
    constexpr bool windows_build = std::is_same_v<native_string_t, std::wstring>;
    const std::string text = "C:\\a\\b";
    EXPECT_EQ(parse_native(text), windows_build ? parse_windows(text) : parse_posix(text));
    const path p = parse_posix("/usr/lib");
    if constexpr (windows_build)
        EXPECT_EQ(native_to_utf8_unchecked(os_string(p)), native_string(p));
    else
        EXPECT_EQ(native_to_utf8_unchecked(os_string(p)), "/usr/lib");
}

} // namespace
