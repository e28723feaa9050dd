#include "component_test_types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

using namespace component_test;

namespace {

// The expected result of a read with a single problem; comparing for equality also shows that
// nothing else was recorded.
Errors one(const std::string& path, const std::string& message) {
    return Errors{{path, message}};
}

// ---------------------------------------------------------------------------
// Objects: names, aliases, letter case, base types, hooks.

TEST(ComponentReadObject, UnknownKeyIsRecordedAndTheKnownFieldIsFilled) {
    Single s;
    EXPECT_EQ(read_text(s, R"({"a": 1, "b": 2})"), one("root.b", "Unknown key"));
    EXPECT_EQ(s.a, 1);
}

TEST(ComponentReadObject, EmptyMemberNameIsRecordedUnderAFullStop) {
    Single s;
    // The empty name adds nothing after the full stop, so the path ends there. The read then goes
    // on and still fills a.
    EXPECT_EQ(read_text(s, R"({"": 5, "a": 3})"),
              one("root.", "Invalid component entry key, expected string"));
    EXPECT_EQ(s.a, 3);
}

TEST(ComponentReadObject, NamesMatchWithoutRegardToLetterCase) {
    Identified v;
    EXPECT_EQ(read_text(v, R"({"ID": "x"})"), Errors{});
    EXPECT_EQ(v.id, "x");
}

TEST(ComponentReadObject, TwoSpellingsOfOneFieldAreMultipleValues) {
    Identified v;
    EXPECT_EQ(read_text(v, R"({"id": "x", "ID": "y"})"),
              one("root.id", "Field has multiple values"));
}

TEST(ComponentReadObject, NameAndAliasTogetherAreMultipleValues) {
    Aliased v;
    EXPECT_EQ(read_text(v, R"({"TITLE": "t"})"), Errors{});
    EXPECT_EQ(v.name, "t");
    // The path gives the field's own name even though the JSON also used the alias. An unknown or
    // badly typed member is reported under the spelling in the JSON instead, such as root.ID
    // below.
    EXPECT_EQ(read_text(v, R"({"name": "n", "title": "t"})"),
              one("root.name", "Field has multiple values"));
}

// An unrelated error read before the second spelling must not hide the
// duplicate: otherwise a reply like this one passes as usable.
TEST(ComponentReadObject, EarlierUnrelatedErrorDoesNotHideMultipleValues) {
    Identified v;
    // The unknown key a lies between the two spellings both in the text and in byte order (ID, a,
    // id), so it is met between them whichever of the two orders the members are visited in.
    EXPECT_EQ(read_text(v, R"({"ID": "x", "a": 1, "id": "y"})"),
              (Errors{{"root.a", "Unknown key"}, {"root.id", "Field has multiple values"}}));
}

// A member that failed to read did not give the field a value.
TEST(ComponentReadObject, FailedMemberDoesNotCountAsAValue) {
    Identified v;
    EXPECT_EQ(read_text(v, R"({"ID": 1, "id": "y"})"), one("root.ID", "Expected string value"));
    EXPECT_EQ(v.id, "y");
}

TEST(ComponentReadObject, MostRecentRegistrationOfANameWins) {
    Shadowed v;
    EXPECT_EQ(read_text(v, R"({"v": "s"})"), Errors{});
    EXPECT_EQ(v.second, "s");
    // Still zero: the earlier registration of v is hidden, not filled as well.
    EXPECT_EQ(v.first, 0);
}

TEST(ComponentReadObject, UnmentionedFieldsKeepTheirValues) {
    Pair p;
    p.a = 7;
    EXPECT_EQ(read_text(p, R"({"a": 8})"), Errors{});
    EXPECT_EQ(p.a, 8);
    EXPECT_EQ(p.b, "keep");
}

TEST(ComponentReadObject, BaseFieldsAreFoundAfterTheTypesOwn) {
    Derived v;
    // The name shared could mean either of two fields. The search stops at the first match, so
    // shared_text takes the value and shared stays 0, with no complaint about multiple values.
    EXPECT_EQ(read_text(v, R"({"origin": "o", "depth": 2, "shared": "mine"})"), Errors{});
    EXPECT_EQ(v.origin, "o");
    EXPECT_EQ(v.depth, 2);
    EXPECT_EQ(v.shared_text, "mine");
    EXPECT_EQ(v.shared, 0);
    EXPECT_EQ(read_text(v, R"({"elsewhere": 1})"), one("root.elsewhere", "Unknown key"));
}

TEST(ComponentReadObject, StringConverterTakesAStringAndHooksRunOnEveryRead) {
    Coordinates c;
    EXPECT_EQ(read_text(c, R"("3:4")"), Errors{});
    EXPECT_EQ(c.x, 3);
    EXPECT_EQ(c.y, 4);
    // A second read into the same object is a fresh start for counting values: y was set by the
    // string form above, yet giving it again is no duplicate.
    EXPECT_EQ(read_text(c, R"({"y": 9})"), Errors{});
    EXPECT_EQ(c.y, 9);
    EXPECT_EQ(read_text(c, "[]"), one("root", "Expected object"));
    // Three reads, three calls: the hook also ran for the array, which was refused.
    EXPECT_EQ(c.hook_calls, 3);
}

TEST(ComponentReadObject, NonObjectIsExpectedObject) {
    // null is refused like the other non-objects; it neither resets the target nor passes for an
    // empty object.
    for (const char* text : {"5", "\"s\"", "[]", "null", "true"}) {
        Pair p;
        EXPECT_EQ(read_text(p, text), one("root", "Expected object")) << text;
        EXPECT_EQ(p.b, "keep");
    }
}

// Reading goes on after a problem, so one read reports all of them.
TEST(ComponentReadObject, EveryProblemOfOneReadIsRecorded) {
    Everything e;
    EXPECT_EQ(read_text(e, R"({"flag": 1, "i16": "x", "text": 2, "zz": 0, "u16": 7})"),
              (Errors{{"root.flag", "Expected boolean value"},
                      {"root.i16", "Expected integer"},
                      {"root.text", "Expected string value"},
                      {"root.zz", "Unknown key"}}));
    EXPECT_EQ(e.u16, 7);
}

// ---------------------------------------------------------------------------
// Numbers.

struct NumberCase {
    // Key into number_readers(); a name that is not in that table makes at() throw.
    const char* type;
    const char* json;
    // Each row sets one of stored and error and leaves the other null.
    const char* stored; // the value printed after the read, or nullptr
    const char* error;  // the message recorded, or nullptr
};

template <class T>
std::string print(T v) {
    std::ostringstream out;
    // A stream prints the one-byte types as characters, so they are widened to int first;
    // otherwise a stored 2 would come out as a control character and not as "2".
    if constexpr (sizeof(T) == 1)
        out << static_cast<int>(v);
    else
        out << v;
    // Reals print with the stream's default six significant digits, which is why the largest
    // 64-bit unsigned value is expected as 1.84467e+19 when it is read into a double.
    return out.str();
}

// Reads json into a T holding 42 and returns the printed value or the
// error; a failed read must leave the 42 alone.
template <class T>
std::pair<std::string, std::string> read_number(const Json::Value& json) {
    ErrorContext context("root");
    // 42 fits all the types in the table, and no row expects it as a stored value, so a read that
    // did nothing cannot pass for a success.
    T value = static_cast<T>(42);
    component_read(value, json, context);
    if (context.errors().empty())
        return {print(value), ""};
    // These checks run for each failing conversion, so the callers only have to compare the
    // message. They do not stop the function, and the message is returned even if one of them
    // fails.
    EXPECT_EQ(context.errors().size(), 1u);
    EXPECT_EQ(context.errors().begin()->first, "root");
    EXPECT_EQ(value, static_cast<T>(42));
    return {"", context.errors().begin()->second};
}

using NumberReader = std::function<std::pair<std::string, std::string>(const Json::Value&)>;

// Lets a test pick the target type by a name at run time, although read_number needs it at compile
// time. The table is built on the first call and shared afterwards. char has its own entry because
// C++ treats it as a type distinct from both signed char and unsigned char.
const std::map<std::string, NumberReader>& number_readers() {
    static const std::map<std::string, NumberReader> readers = {
        {"char", read_number<char>},         {"i8", read_number<signed char>},
        {"u8", read_number<unsigned char>},  {"i16", read_number<std::int16_t>},
        {"u16", read_number<std::uint16_t>}, {"i32", read_number<std::int32_t>},
        {"u32", read_number<std::uint32_t>}, {"i64", read_number<std::int64_t>},
        {"u64", read_number<std::uint64_t>}, {"float", read_number<float>},
        {"double", read_number<double>},
    };
    return readers;
}

constexpr const char* out_of_range = "Value out of range";

const NumberCase number_cases[] = {
    {"u8", "300", nullptr, out_of_range},
    {"u8", "-1", nullptr, out_of_range},
    {"u8", "\"x\"", nullptr, "Expected non-negative integer"},
    {"u8", "true", nullptr, "Expected non-negative integer"},
    {"u8", "null", nullptr, "Expected non-negative integer"},
    {"u8", "255", "255", nullptr},
    {"u8", "2.9", "2", nullptr},
    {"u8", "-0.5", nullptr, out_of_range},
    {"u8", "-0.0", "0", nullptr},
    {"i8", "2.9", "2", nullptr},
    {"i8", "-2.9", "-2", nullptr},
    {"i8", "127", "127", nullptr},
    {"i8", "128", nullptr, out_of_range},
    {"i8", "-128", "-128", nullptr},
    {"i8", "-129", nullptr, out_of_range},
    {"i8", "\"x\"", nullptr, "Expected integer"},
    {"i8", "false", nullptr, "Expected integer"},
    {"char", "-128", "-128", nullptr},
    {"char", "128", nullptr, out_of_range},
    {"i16", "32767", "32767", nullptr},
    {"i16", "-32768", "-32768", nullptr},
    {"i16", "32768", nullptr, out_of_range},
    {"i16", "-32769", nullptr, out_of_range},
    {"u16", "65535", "65535", nullptr},
    {"u16", "65536", nullptr, out_of_range},
    {"i32", "2147483647", "2147483647", nullptr},
    {"i32", "-2147483648", "-2147483648", nullptr},
    {"i32", "2147483648", nullptr, out_of_range},
    {"i32", "-2147483649", nullptr, out_of_range},
    {"i32", "1e10", nullptr, out_of_range},
    {"u32", "4294967295", "4294967295", nullptr},
    {"u32", "4294967296", nullptr, out_of_range},
    {"u32", "{}", nullptr, "Expected non-negative integer"},
    {"i64", "9223372036854775807", "9223372036854775807", nullptr},
    {"i64", "-9223372036854775808", "-9223372036854775808", nullptr},
    {"i64", "9223372036854775808", nullptr, out_of_range},
    {"i64", "-9223372036854775809", "-9223372036854775808", nullptr}, // read as a real: -2^63
    {"i64", "9.2e18", "9200000000000000000", nullptr},
    {"i64", "-7.9", "-7", nullptr},
    {"i64", "1e19", nullptr, out_of_range},
    {"i64", "-1e19", nullptr, out_of_range},
    {"i64", "1.7e308", nullptr, out_of_range},
    {"i64", "-1.7e308", nullptr, out_of_range},
    {"i64", "[]", nullptr, "Expected integer"},
    {"u64", "18446744073709551615", "18446744073709551615", nullptr},
    {"u64", "18446744073709551616", nullptr, out_of_range},
    {"u64", "1.5e19", "15000000000000000000", nullptr},
    {"u64", "1e300", nullptr, out_of_range},
    {"u64", "-9223372036854775808", nullptr, out_of_range},
    {"u64", "-1e300", nullptr, out_of_range},
    {"float", "1.5", "1.5", nullptr},
    {"float", "3", "3", nullptr},
    {"float", "\"x\"", nullptr, "Expected floating-point number"},
    {"double", "-2.25", "-2.25", nullptr},
    {"double", "18446744073709551615", "1.84467e+19", nullptr},
    {"double", "true", nullptr, "Expected double-precision floating-point number"},
};

TEST(ComponentReadNumbers, RangesAndConversionsFollowTheTargetType) {
    for (const NumberCase& c : number_cases) {
        SCOPED_TRACE(std::string(c.type) + " <- " + c.json);
        // Parsing has a context of its own, so a typing mistake in a row's JSON is not taken for a
        // conversion error. The assertion below then ends the whole test, and the rows after it
        // are not run.
        ErrorContext parse_context("parse");
        const Json::Value json = parse_json_text(c.json, parse_context);
        ASSERT_TRUE(parse_context.errors().empty());
        const auto [stored, error] = number_readers().at(c.type)(json);
        // Both halves are compared in each row: a conversion that should have failed shows up as
        // an unexpected value and as a missing message.
        EXPECT_EQ(stored, c.stored ? c.stored : "");
        EXPECT_EQ(error, c.error ? c.error : "");
    }
}

// Values the text reader cannot produce but a caller's own value can.
TEST(ComponentReadNumbers, NanAndInfinitiesAreOutOfRangeForEveryIntegerType) {
    // NaN needs its own case because every ordered comparison with it is false: a check written as
    // "below the minimum or above the maximum" would accept it, and converting it to an integer is
    // undefined behaviour.
    const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()};
    for (const double special : specials) {
        for (const auto& [type, reader] : number_readers()) {
            // Floating-point targets are left out, since the expectation here is only about
            // integers.
            if (type == "float" || type == "double")
                continue;
            SCOPED_TRACE(type + " <- " + std::to_string(special));
            // Only the message is compared here; read_number itself checks that the target kept
            // its 42.
            EXPECT_EQ(reader(Json::Value(special)).second, out_of_range);
        }
    }
}

TEST(ComponentReadNumbers, BooleansAcceptOnlyTrueAndFalse) {
    Everything e;
    EXPECT_EQ(read_text(e, R"({"flag": true})"), Errors{});
    EXPECT_TRUE(e.flag);
    for (const char* text : {R"({"flag": 1})", R"({"flag": "true"})", R"({"flag": null})"})
        EXPECT_EQ(read_text(e, text), one("root.flag", "Expected boolean value")) << text;
    // Still true after three refused values, so null did not reset it to false either.
    EXPECT_TRUE(e.flag);
}

TEST(ComponentReadNumbers, StringsKeepTheirUtf8BytesAndEmbeddedNul) {
    Everything e;
    EXPECT_EQ(read_text(e, R"({"text": "caf\u00e9 \u0000!"})"), Errors{});
    // The length is given because a string built from the literal alone would end at the NUL. It
    // counts bytes: three for "caf", two for the accented letter, then the space, the NUL and the
    // exclamation mark, which makes 8.
    EXPECT_EQ(e.text, std::string("caf\xc3\xa9 \0!", 8));
}

// ---------------------------------------------------------------------------
// Enumerations and optionals.

TEST(ComponentReadEnumeration, NamesMapToValues) {
    Everything e;
    EXPECT_EQ(read_text(e, R"({"colour": "blue"})"), Errors{});
    EXPECT_EQ(e.colour, Colour::BLUE);
    EXPECT_EQ(read_text(e, R"({"colour": "purple"})"), one("root.colour", "Invalid enum value"));
    // A number is the wrong kind of value and gets a different message from a string that names no
    // enumerator. Neither failure touches the BLUE stored before.
    EXPECT_EQ(read_text(e, R"({"colour": 2})"), one("root.colour", "Expected enum name"));
    EXPECT_EQ(e.colour, Colour::BLUE);
}

TEST(ComponentReadOptional, NullResetsAndAValueCreates) {
    Everything e;
    EXPECT_EQ(read_text(e, R"({"note": "n"})"), Errors{});
    EXPECT_EQ(e.note, std::optional<std::string>("n"));
    // For an optional, null is a valid value meaning "none", whereas the plain boolean field above
    // records an error for it.
    EXPECT_EQ(read_text(e, R"({"note": null})"), Errors{});
    EXPECT_FALSE(e.note.has_value());
}

TEST(ComponentReadOptional, PresentValueIsUpdatedInPlace) {
    Everything e;
    // "kept" differs from the "keep" a new Pair starts with, so finding it after the read shows
    // that the existing Pair was updated and not replaced by a fresh one.
    e.inner = Pair{5, "kept"};
    EXPECT_EQ(read_text(e, R"({"inner": {"a": 6}})"), Errors{});
    ASSERT_TRUE(e.inner.has_value());
    EXPECT_EQ(e.inner->a, 6);
    EXPECT_EQ(e.inner->b, "kept");
    // The optional adds no segment of its own to the path; it reads as if inner were a plain
    // member.
    EXPECT_EQ(read_text(e, R"({"inner": {"a": "x"}})"), one("root.inner.a", "Expected integer"));
}

// An optional member through one read and the write after it, from a record
// whose optionals start as `note_before` and empty: what the JSON names (or
// leaves out) decides what is held, and what is held decides whether the
// member is written at all.
TEST(ComponentOptionalMember, ReadThenWrittenBackOrLeftOut) {
    struct Case {
        const char* json;
        std::optional<std::string> note_before;
        Errors errors;
        std::optional<std::string> note;
        std::optional<std::pair<std::int32_t, std::string>> inner; // a, b of the Pair
    };
    const Case cases[] = {
        {R"({})", std::nullopt, {}, std::nullopt, std::nullopt},
        {R"({})", "kept", {}, "kept", std::nullopt},
        {R"({"note": "n", "inner": {"a": 3}})", std::nullopt, {}, "n", std::pair(3, "keep")},
        // An empty text is a value, unlike an absent one.
        {R"({"note": ""})", std::nullopt, {}, "", std::nullopt},
        {R"({"note": null, "inner": null})", "kept", {}, std::nullopt, std::nullopt},
        // Refused as a whole: the optionals stay as they were.
        {R"({"note": 5, "inner": [1]})",
         std::nullopt,
         {{"root.inner", "Expected object"}, {"root.note", "Expected string value"}},
         std::nullopt,
         std::nullopt},
        {R"({"note": false})",
         "kept",
         {{"root.note", "Expected string value"}},
         "kept",
         std::nullopt},
        // A record read member by member keeps the members it could read.
        {R"({"inner": {"a": "x", "b": "y"}})",
         std::nullopt,
         {{"root.inner.a", "Expected integer"}},
         std::nullopt,
         std::pair(0, "y")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        Everything e;
        e.note = c.note_before;
        EXPECT_EQ(read_text(e, c.json), c.errors);
        EXPECT_EQ(e.note, c.note);
        ASSERT_EQ(e.inner.has_value(), c.inner.has_value());
        if (c.inner) {
            EXPECT_EQ(e.inner->a, c.inner->first);
            EXPECT_EQ(e.inner->b, c.inner->second);
        }

        const Json::Value written = component_write(e);
        ASSERT_EQ(written.isMember("note"), c.note.has_value());
        if (c.note) {
            EXPECT_EQ(written["note"], Json::Value(*c.note));
        }
        ASSERT_EQ(written.isMember("inner"), c.inner.has_value());
        if (c.inner) {
            EXPECT_EQ(written["inner"], component_write(*e.inner));
        }
    }
}

// ---------------------------------------------------------------------------
// Sequences, maps, collections.

TEST(ComponentReadSequence, ResizesToTheArrayLength) {
    // Covers both directions, five elements down to three and one up to three, and then an empty
    // array, which empties the vector.
    std::vector<std::int32_t> shrink = {9, 9, 9, 9, 9};
    EXPECT_EQ(read_text(shrink, "[1, 2, 3]"), Errors{});
    EXPECT_EQ(shrink, (std::vector<std::int32_t>{1, 2, 3}));
    std::vector<std::int32_t> grow = {9};
    EXPECT_EQ(read_text(grow, "[1, 2, 3]"), Errors{});
    EXPECT_EQ(grow, (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(read_text(grow, "[]"), Errors{});
    EXPECT_TRUE(grow.empty());
}

TEST(ComponentReadSequence, ElementsAreUpdatedInPlace) {
    std::vector<Pair> pairs = {{1, "one"}, {2, "two"}};
    // Three entries meet two existing elements. The first two change only the member they mention,
    // and the empty object still adds a third Pair, which keeps its default "keep".
    EXPECT_EQ(read_text(pairs, R"([{"a": 10}, {"b": "B"}, {}])"), Errors{});
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0].a, 10);
    EXPECT_EQ(pairs[0].b, "one");
    EXPECT_EQ(pairs[1].a, 2);
    EXPECT_EQ(pairs[1].b, "B");
    EXPECT_EQ(pairs[2].b, "keep");
}

TEST(ComponentReadSequence, ElementErrorsCarryTheirIndex) {
    std::vector<Pair> pairs;
    EXPECT_EQ(read_text(pairs, R"([{}, {"a": "x"}, 3])"),
              (Errors{{"root[1].a", "Expected integer"}, {"root[2]", "Expected object"}}));
    EXPECT_EQ(read_text(pairs, R"({"a": 1})"), one("root", "Expected array"));
    // The three elements come from the first read, whose bad entries still took their places. The
    // object was refused before the vector was resized or cleared.
    EXPECT_EQ(pairs.size(), 3u);
}

TEST(ComponentReadSequence, BooleansAreReadBitByBit) {
    // vector<bool> packs its bits and cannot hand out a bool& to an element, so it cannot be read
    // like other vectors. The four bits are cut to three, and as 0 is not a boolean, the last one
    // keeps its earlier true.
    std::vector<bool> bits = {true, true, true, true};
    EXPECT_EQ(read_text(bits, "[false, true, 0]"), one("root[2]", "Expected boolean value"));
    EXPECT_EQ(bits, (std::vector<bool>{false, true, true}));
}

TEST(ComponentReadMap, EntriesAreInsertedOrUpdatedAndOthersStay) {
    std::map<std::string, std::int64_t> counts = {{"a", 0}, {"c", 3}};
    EXPECT_EQ(read_text(counts, R"({"a": 1, "b": 2})"), Errors{});
    // c survives although the JSON does not mention it. A map is merged, unlike the set and the
    // list below, which are cleared first.
    EXPECT_EQ(counts, (std::map<std::string, std::int64_t>{{"a", 1}, {"b", 2}, {"c", 3}}));
}

TEST(ComponentReadMap, EntryErrorsCarryTheirKey) {
    std::map<std::string, std::vector<Pair>> groups;
    // A map key goes into the path in square brackets without a full stop, just as an index does,
    // so the two follow each other as [g][0]. The empty key is an ordinary entry here, while an
    // object with named fields records an error for it.
    EXPECT_EQ(read_text(groups, R"({"g": [{"a": true}], "": []})"),
              one("root[g][0].a", "Expected integer"));
    EXPECT_EQ(groups.count(""), 1u);
    EXPECT_EQ(read_text(groups, "[]"), one("root", "Expected object"));
}

TEST(ComponentReadCollection, IsClearedAndFilledElementByElement) {
    std::set<std::int32_t> unique = {100};
    EXPECT_EQ(read_text(unique, "[3, 1, 3]"), Errors{});
    // The old 100 is gone, and the repeated 3 is merged by the set without an error.
    EXPECT_EQ(unique, (std::set<std::int32_t>{1, 3}));
    std::list<std::string> names = {"old"};
    EXPECT_EQ(read_text(names, R"(["x", 5, "y"])"), one("root[1]", "Expected string value"));
    // The failed element was still inserted, as a default value.
    EXPECT_EQ(names, (std::list<std::string>{"x", "", "y"}));
    EXPECT_EQ(read_text(unique, "{}"), one("root", "Expected array"));
}

// ---------------------------------------------------------------------------
// Paths and the error tree.

TEST(ErrorContextPath, NestedNodesBuildThePathFromTheirSegments) {
    ErrorContext root("L");
    // A container node adds nothing to the path, and it collects the errors of the nodes beneath
    // it until finish_container hands them to its parent. Without that call they would not be in
    // the root's errors, as the check before it shows.
    ErrorContext container(root, ErrorContext::ContainerTag{});
    ErrorContext member(container, [] { return std::string(".breadcrumbs"); });
    ErrorContext entry(member, [] { return std::string("[values]"); });
    EXPECT_EQ(entry.path(), "L.breadcrumbs[values]");
    entry.record(ComponentError::EXPECTED_ARRAY);
    EXPECT_TRUE(root.errors().empty()); // still in the container's own map
    container.finish_container();
    EXPECT_EQ(errors_of(root), one("L.breadcrumbs[values]", "Expected array"));
}

TEST(ErrorContextPath, SegmentIsBuiltAtMostOnceAndOnlyWhenNeeded) {
    ErrorContext root("R");
    // Captured by reference below, so it is declared before the node and outlives it.
    int calls = 0;
    ErrorContext member(root, [&calls] {
        ++calls;
        return std::string(".m");
    });
    // Making the node does not run the function, so a read without problems never pays for
    // building path text.
    EXPECT_EQ(calls, 0);
    member.record("first");
    member.record("second");
    EXPECT_EQ(member.path(), "R.m");
    // One call served two records and a path(), so the segment is kept after its first use.
    EXPECT_EQ(calls, 1);
    // Two errors at the same path are both kept; the second does not replace the first.
    EXPECT_EQ(errors_of(root), (Errors{{"R.m", "first"}, {"R.m", "second"}}));
}

// ---------------------------------------------------------------------------
// parse_json_text.

TEST(ParseJsonText, DuplicateMemberGivesOneReaderError) {
    ErrorContext context("root");
    parse_json_text(R"({"a": {"k": 1, "k": 2}})", context);
    // Has to stop the test on failure, because the next lines dereference the first entry.
    ASSERT_EQ(context.errors().size(), 1u);
    // The repeated key sits inside a, but a reader error is recorded at the context it was given,
    // so the path is just root. Only part of the message is compared, as the reader puts more text
    // around it.
    EXPECT_EQ(context.errors().begin()->first, "root");
    EXPECT_NE(context.errors().begin()->second.find("Duplicate key: 'k'"), std::string::npos)
        << context.errors().begin()->second;
}

TEST(ParseJsonText, SyntaxErrorsAreRecordedAndNothingReadIsNull) {
    for (const char* text : {"", "{", "[1 2]", "{'a': 1}", "NaN", "{1: 2}"}) {
        ErrorContext context("root");
        const Json::Value value = parse_json_text(text, context);
        // One entry per text, whatever the reader had to say about it.
        EXPECT_EQ(context.errors().size(), 1u) << text;
        // Only the empty text is checked for null: there nothing was read at all, and for the
        // others the test says nothing about the value.
        if (text[0] == '\0') {
            EXPECT_TRUE(value.isNull());
        }
    }
}

TEST(ParseJsonText, CommentsAndTrailingTextAreAccepted) {
    ErrorContext context("root");
    // The reader stops after the first complete value, so the word behind it is ignored and is no
    // syntax error.
    const Json::Value value = parse_json_text("// note\n{\"a\": 1} trailing", context);
    EXPECT_TRUE(context.errors().empty());
    EXPECT_EQ(value["a"].asInt(), 1);
}

// The reader throws past its nesting limit; that must end as a recorded error.
TEST(ParseJsonText, NestingBeyondTheLimitIsAnErrorNotAnException) {
    ErrorContext context("root");
    // 5000 nested arrays have to be refused and 900 accepted, so the limit must lie between the
    // two; a change to the reader's settings that moves it outside that range fails here.
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    EXPECT_NO_THROW(parse_json_text(deep, context));
    EXPECT_EQ(context.errors().size(), 1u);
    const std::string within = std::string(900, '[') + std::string(900, ']');
    // A fresh context, because the first one already holds the error from the deep text.
    ErrorContext ok("root");
    parse_json_text(within, ok);
    EXPECT_TRUE(ok.errors().empty());
}

} // namespace
