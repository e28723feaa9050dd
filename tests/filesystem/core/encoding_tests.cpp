/*
 * Tests the conversions between UTF-8, UTF-16, wide and native strings in two families: checked
 * forms, which throw one of utfcpp's exceptions on malformed text, and unchecked forms, which put
 * U+FFFD in its place. Tables pair inputs with their expected results, and table inputs are copied
 * into heap blocks of their exact size, so that a conversion reading too far is caught.
 * Well-formed text has to give the same result in both families.
 */
#include "filesystem/encoding.h"

#include <gtest/gtest.h>

#include <utf8.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace {

using namespace tarvik::filesystem;

// Copies of the input in heap blocks of exactly their size, so that a read
// past the end is a heap overflow the address sanitizer reports (std::string
// would hide it behind its terminator and small-string buffer).
class exact_bytes {
public:
    // An empty text still gets a block of one element, while size_ stays 0, so the view has a
    // valid pointer and no bytes to read.
    explicit exact_bytes(std::string_view text)
        : size_(text.size()), data_(new char[text.size() == 0 ? 1 : text.size()]) {
        std::copy(text.begin(), text.end(), data_.get());
    }
    std::string_view view() const { return {data_.get(), size_}; }

private:
    std::size_t size_;
    std::unique_ptr<char[]> data_;
};

class exact_units {
public:
    explicit exact_units(std::u16string_view text)
        : size_(text.size()), data_(new char16_t[text.size() == 0 ? 1 : text.size()]) {
        std::copy(text.begin(), text.end(), data_.get());
    }
    std::u16string_view view() const { return {data_.get(), size_}; }

private:
    std::size_t size_;
    std::unique_ptr<char16_t[]> data_;
};

struct well_formed_case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

const std::vector<well_formed_case>& well_formed_cases() {
    // Built on the first call and shared afterwards. nul_inside gives its length of 3, because a
    // plain literal would end at the NUL. The pair D83D DE00 is U+1F600: less 0x10000 this is
    // 0xF600, whose upper ten bits 0x3D are added to 0xD800 and whose lower ten bits 0x200 are
    // added to 0xDC00.
    static const std::vector<well_formed_case> cases = {
        {"empty", "", u""},
        {"ascii", "C:\\Users\\a.txt", u"C:\\Users\\a.txt"},
        {"two_bytes", "\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
        {"three_bytes", "\xE2\x82\xAC", u"\u20AC"},
        {"last_of_the_basic_plane", "\xEF\xBF\xBF", u"\uFFFF"},
        {"surrogate_pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"last_code_point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
        {"nul_inside", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"mixed", "x\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80y", u"x\u00E9\u20AC\xD83D\xDE00y"},
    };
    return cases;
}

TEST(EncodingTest, WellFormedTextConvertsBothWaysCheckedAndUnchecked) {
    for (const well_formed_case& c : well_formed_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8_to_utf16(exact_bytes(c.utf8).view()), c.utf16);
        EXPECT_EQ(utf16_to_utf8(exact_units(c.utf16).view()), c.utf8);
        EXPECT_EQ(utf8_to_utf16_unchecked(exact_bytes(c.utf8).view()), c.utf16);
        EXPECT_EQ(utf16_to_utf8_unchecked(exact_units(c.utf16).view()), c.utf8);
    }
}

enum class thrown { INVALID_UTF8, INVALID_CODE_POINT, NOT_ENOUGH_ROOM, INVALID_UTF16 };

// Runs convert and expects an exception of the given kind with this text. It catches the common
// base class, so one handler serves all four kinds, and a wrong kind is reported as a failure
// instead of leaving the test.
template <typename Convert>
void expect_throws(Convert convert, thrown expected, const char* text) {
    try {
        convert();
        ADD_FAILURE() << "no exception";
    } catch (const utf8::exception& e) {
        EXPECT_STREQ(e.what(), text);
        switch (expected) {
        case thrown::INVALID_UTF8:
            EXPECT_NE(dynamic_cast<const utf8::invalid_utf8*>(&e), nullptr);
            break;
        case thrown::INVALID_CODE_POINT:
            EXPECT_NE(dynamic_cast<const utf8::invalid_code_point*>(&e), nullptr);
            break;
        case thrown::NOT_ENOUGH_ROOM:
            EXPECT_NE(dynamic_cast<const utf8::not_enough_room*>(&e), nullptr);
            break;
        case thrown::INVALID_UTF16:
            EXPECT_NE(dynamic_cast<const utf8::invalid_utf16*>(&e), nullptr);
            break;
        }
    }
}

TEST(EncodingTest, CheckedUtf8ToUtf16RejectsMalformedTextWithUtfcppsExceptions) {
    struct bad_case {
        const char* name;
        std::string utf8;
        thrown expected;
        const char* text;
    };
    // Bad or overlong sequences are invalid UTF-8: C0 AF would decode to 0x2F, which fits in one
    // byte. Sequences of a sound shape with a forbidden value are invalid code points: F4 90 80 80
    // gives 0x110000 and ED A0 80 gives 0xD800. Text that ends inside a sequence counts as not
    // enough room.
    const std::vector<bad_case> cases = {
        {"continuation_byte_as_lead", "a\x80", thrown::INVALID_UTF8, "Invalid UTF-8"},
        {"byte_that_never_leads", "\xFF", thrown::INVALID_UTF8, "Invalid UTF-8"},
        {"five_byte_lead", "\xF8\x88\x80\x80\x80", thrown::INVALID_UTF8, "Invalid UTF-8"},
        {"bad_continuation", "\xC3\x28", thrown::INVALID_UTF8, "Invalid UTF-8"},
        {"bad_third_byte", "\xE2\x82\x28", thrown::INVALID_UTF8, "Invalid UTF-8"},
        {"overlong_slash", "\xC0\xAF", thrown::INVALID_UTF8, "Invalid UTF-8"},
        {"overlong_three_bytes", "\xE0\x80\xAF", thrown::INVALID_UTF8, "Invalid UTF-8"},
        {"overlong_four_bytes", "\xF0\x8F\xBF\xBF", thrown::INVALID_UTF8, "Invalid UTF-8"},
        {"above_last_code_point", "\xF4\x90\x80\x80", thrown::INVALID_CODE_POINT,
         "Invalid code point"},
        {"lead_surrogate_value", "\xED\xA0\x80", thrown::INVALID_CODE_POINT, "Invalid code point"},
        {"trail_surrogate_value", "\xED\xBF\xBF", thrown::INVALID_CODE_POINT, "Invalid code point"},
        {"cut_after_lead", "\xC3", thrown::NOT_ENOUGH_ROOM, "Not enough space"},
        {"cut_three_bytes", "ok\xE2\x82", thrown::NOT_ENOUGH_ROOM, "Not enough space"},
        {"cut_four_bytes", "\xF0\x9F\x98", thrown::NOT_ENOUGH_ROOM, "Not enough space"},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.name);
        const exact_bytes input(c.utf8);
        expect_throws([&] { utf8_to_utf16(input.view()); }, c.expected, c.text);
        expect_throws([&] { utf8_to_wide(input.view()); }, c.expected, c.text);
    }
}

TEST(EncodingTest, CheckedUtf16ToUtf8RejectsUnpairedSurrogates) {
    // A lead unit (D800 to DBFF) needs a trail unit (DC00 to DFFF) directly after it, and a trail
    // unit needs a lead before it; the entries break this at the end, in the middle and at the
    // start.
    const std::vector<std::pair<const char*, std::u16string>> cases = {
        {"lead_at_end", u"abc\xD83D"},      {"lead_alone", u"\xD800"},
        {"lead_before_letter", u"\xD800x"}, {"two_leads", u"\xD800\xD800"},
        {"trail_alone", u"\xDC00"},         {"pair_reversed", u"\xDE00\xD83D"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        const exact_units input(text);
        expect_throws([&] { utf16_to_utf8(input.view()); }, thrown::INVALID_UTF16,
                      "Invalid UTF-16");
    }
}

TEST(EncodingTest, UncheckedUtf8ToUtf16NeverReadsPastTheEnd) {
    // A cut sequence gives one U+FFFD however many bytes are left: ok followed by E2 82 gives ok
    // and one replacement. A byte that cannot lead is replaced alone, so the z after it survives.
    // F7 BF BF BF is taken as one sequence of four bytes and gives one replacement.
    const std::vector<std::tuple<const char*, std::string, std::u16string>> cases = {
        {"cut_after_two_byte_lead", "\xC3", u"\uFFFD"},
        {"cut_three_bytes", "ok\xE2\x82", u"ok\uFFFD"},
        {"cut_four_bytes", "a\xF0\x9F\x98", u"a\uFFFD"},
        {"four_byte_lead_at_end", "a\xF0", u"a\uFFFD"},
        {"continuation_byte_as_lead", "\x80z", u"\uFFFDz"},
        {"byte_that_never_leads", "\xFFz", u"\uFFFDz"},
        {"above_last_code_point", "\xF7\xBF\xBF\xBFz", u"\uFFFDz"},
    };
    for (const auto& [name, bytes, expected] : cases) {
        SCOPED_TRACE(name);
        const exact_bytes input(bytes);
        EXPECT_EQ(utf8_to_utf16_unchecked(input.view()), expected);
        EXPECT_EQ(utf8_to_wide_unchecked(input.view()),
                  std::wstring(expected.begin(), expected.end()));
    }
}

TEST(EncodingTest, UncheckedUtf16ToUtf8TurnsUnpairedSurrogatesIntoReplacementCharacters) {
    const std::string replacement = "\xEF\xBF\xBD";
    // A lone lead must not swallow the unit after it: in D800 D83D DE00 the first unit is replaced
    // and the other two still form U+1F600. The literal of trail_alone is split because b is a hex
    // digit and would be read as part of the escape.
    const std::vector<std::tuple<const char*, std::u16string, std::string>> cases = {
        {"lead_at_the_very_end", u"log\xD83D", "log" + replacement},
        {"lead_alone", u"\xD800", replacement},
        {"lead_keeps_the_unit_after_it", u"\xD800x", replacement + "x"},
        {"two_leads_then_pair", u"\xD800\xD83D\xDE00", replacement + "\xF0\x9F\x98\x80"},
        {"trail_alone",
         u"a\xDC00"
         u"b",
         "a" + replacement + "b"},
    };
    for (const auto& [name, units, expected] : cases) {
        SCOPED_TRACE(name);
        const exact_units input(units);
        EXPECT_EQ(utf16_to_utf8_unchecked(input.view()), expected);
        // The wide string holds one UTF-16 unit per element whatever the size of wchar_t, so a
        // pair has to be joined here even where wchar_t has 32 bits.
        EXPECT_EQ(wide_to_utf8_unchecked(std::wstring(units.begin(), units.end())), expected);
    }
}

// Whatever units come in, the log text that comes out must be valid UTF-8
// that the checked conversion accepts.
TEST(EncodingTest, UncheckedUtf16ToUtf8AlwaysProducesValidUtf8) {
    // The fixed seed gives the same inputs on each run with one standard library, so the round
    // number in a failure can be reproduced.
    std::mt19937 random(20201026);
    std::uniform_int_distribution<int> length(0, 12);
    // Weighted towards the surrogate range, where the faults live.
    const std::vector<char16_t> interesting = {u'a',   0x00E9, 0x20AC, 0xD800, 0xDBFF,
                                               0xDC00, 0xDFFF, 0xD83D, 0xDE00, 0xFFFF};
    std::uniform_int_distribution<std::size_t> pick(0, interesting.size() - 1);
    for (int round = 0; round < 2000; ++round) {
        std::u16string units;
        for (int i = length(random); i > 0; --i)
            units.push_back(interesting[pick(random)]);
        const exact_units input(units);
        const std::string out = utf16_to_utf8_unchecked(input.view());
        ASSERT_TRUE(utf8::is_valid(out.begin(), out.end())) << "round " << round;
        ASSERT_NO_THROW(utf8_to_utf16(out));
    }
}

TEST(EncodingTest, UncheckedUtf8ToUtf16HandlesEveryTruncationOfValidText) {
    // Complete sequences come through; a cut one ends the text as U+FFFD.
    const std::string text = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    const std::u16string e = u"\u00E9", euro = u"\u20AC", cut = u"\uFFFD";
    // Indexed by the number of bytes kept, from 0 to all 9: the characters take 2, 3 and 4 bytes.
    // With 4 bytes the first is complete and two bytes of the second are left, hence e + cut.
    const std::u16string expected[] = {
        u"",
        cut,
        e,
        e + cut,
        e + cut,
        e + euro,
        e + euro + cut,
        e + euro + cut,
        e + euro + cut,
        e + euro + u"\xD83D\xDE00",
    };
    for (std::size_t length = 0; length <= text.size(); ++length) {
        SCOPED_TRACE(length);
        const exact_bytes input(std::string_view(text).substr(0, length));
        EXPECT_EQ(utf8_to_utf16_unchecked(input.view()), expected[length]);
    }
}

TEST(EncodingTest, WideFormsTakeWholeCodePointsInA32BitWchar) {
    if (sizeof(wchar_t) < 4)
        GTEST_SKIP() << "a 16-bit wchar_t holds UTF-16 units only";
    const std::string grin = "\xF0\x9F\x98\x80";
    const std::wstring whole = {L'a', static_cast<wchar_t>(0x1F600), L'b'};
    EXPECT_EQ(wide_to_utf8(whole), "a" + grin + "b");
    EXPECT_EQ(wide_to_utf8_unchecked(whole), "a" + grin + "b");
    // 0x110000 is one above the last code point. The checked form throws; the unchecked one
    // replaces that element and keeps the z.
    const std::wstring beyond = {static_cast<wchar_t>(0x110000), L'z'};
    expect_throws([&] { wide_to_utf8(beyond); }, thrown::INVALID_CODE_POINT, "Invalid code point");
    EXPECT_EQ(wide_to_utf8_unchecked(beyond), "\xEF\xBF\xBDz");
}

TEST(EncodingTest, NativeStringsRoundTripThroughUtf8) {
    const std::string text = "C:\\Users\\\xC3\xA9l\xC3\xA8ve\\\xF0\x9F\x98\x80.txt";
    const native_string_t native = utf8_to_native_unchecked(text);
    // Two mistakes that cancel out would pass this round trip, so the native form itself is
    // compared afterwards.
    EXPECT_EQ(native_to_utf8_unchecked(native), text);
    if constexpr (std::is_same_v<native_string_t, std::wstring>)
        EXPECT_EQ(native, utf8_to_wide(text));
    else
        EXPECT_EQ(native, text);
}

} // namespace
