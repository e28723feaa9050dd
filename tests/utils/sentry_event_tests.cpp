#include "utils/SentryEvent.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// The type is left at its default, so a test that needs another type or category sets it on the
// returned breadcrumb.
SentryBreadcrumb crumb(const std::string& message, double timestamp,
                       const std::string& level = "info") {
    SentryBreadcrumb b;
    b.level = level;
    b.timestamp = timestamp;
    b.message = message;
    b.category = "update";
    return b;
}

// A typical first report: two breadcrumbs, no tags, extra or release.
SentryEvent two_breadcrumb_event() {
    SentryEvent e;
    e.event_id = "0f1e2d3c4b5a49788796a5b4c3d2e1f0";
    e.culprit = "NativeUpdaterWin32.cpp(88)";
    e.timestamp = 1766188800.123456;
    e.message = "NativeUpdaterWin32.cpp(88) Backup failed";
    e.append_breadcrumb(crumb("Waiting for the launcher to exit", 1766188790));
    e.append_breadcrumb(crumb("Moving the launcher to the backup", 1766188799.25, "warning"));
    return e;
}

// Adds what the smaller event lacks: a release, tags including an empty entry, extra data, and a
// breadcrumb whose text holds a non-ASCII letter, quotes and a tab that the writer has to carry
// through. Changing a value here also changes what event_full.json must contain.
SentryEvent full_event() {
    SentryEvent e = two_breadcrumb_event();
    e.release = "velmora-launcher@2.3.1";
    e.platform = "native";
    e.tags = {{"os", "windows"}, {"channel", "beta"}, {}};
    e.extra = {{"commit", "9c1f2ab"}, {"build", "1234"}};
    SentryBreadcrumb network = crumb("Caf\xc3\xa9 \"quoted\"\ttab", 1766188799, "error");
    network.category = "network";
    network.type = "http";
    e.append_breadcrumb(network);
    return e;
}

// The golden files hold the writer's exact bytes: a blank after a key whose
// value opens a block, and no final line end.
std::string golden(const std::string& name) {
    return tarvik::test::read_file_bytes(std::string(TARVIK_UTILS_GOLDEN_DIR) + "/" + name);
}

// A parse error is recorded with EXPECT because googletest's ASSERT macros cannot be used in a
// function that returns a value. The caller therefore goes on with whatever value came back.
Json::Value parse_json_text_or_null(const std::string& text) {
    ErrorContext context("test");
    Json::Value value = parse_json_text(text, context);
    EXPECT_TRUE(context.errors().empty()) << text;
    return value;
}

// JsonCpp keeps object members in a map sorted by name, so the result shows that order and not the
// order in which members were added.
std::vector<std::string> member_names(const Json::Value& object) {
    std::vector<std::string> names;
    for (auto it = object.begin(); it != object.end(); ++it)
        names.push_back(it.name());
    return names;
}

// The size is tested first, which makes reading id[12] valid for a short or empty string.
bool is_event_id(const std::string& id) {
    return id.size() == 32 && id[12] == '4' && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

TEST(SentryRecords, DefaultConstructionGivesInfoDefaultAndEmptyFields) {
    const SentryBreadcrumb b;
    EXPECT_EQ(b.level, "info");
    EXPECT_EQ(b.timestamp, 0);
    EXPECT_EQ(b.message, "");
    EXPECT_EQ(b.category, "");
    EXPECT_EQ(b.type, "default");
    const SentryEvent e;
    EXPECT_FALSE(e.release.has_value());
    EXPECT_EQ(e.event_id, "");
    EXPECT_EQ(e.timestamp, 0);
    EXPECT_FALSE(e.message.has_value());
    EXPECT_TRUE(e.tags.empty());
    EXPECT_TRUE(e.breadcrumbs.empty());
    EXPECT_TRUE(e.extra.empty());
}

TEST(SentryEventJson, DocumentsMatchTheGoldenFilesByteForByte) {
    EXPECT_EQ(event_to_json_text(two_breadcrumb_event()), golden("event_two_breadcrumbs.json"));
    EXPECT_EQ(event_to_json_text(full_event()), golden("event_full.json"));
}

TEST(SentryEventJson, MembersAreInByteOrderOfTheirNames) {
    const Json::Value json = component_write(two_breadcrumb_event());
    EXPECT_EQ(member_names(json),
              (std::vector<std::string>{"breadcrumbs", "culprit", "event_id", "level", "message",
                                        "platform", "tags", "timestamp"}));
    EXPECT_EQ(member_names(json["breadcrumbs"]), std::vector<std::string>{"values"});
    ASSERT_EQ(json["breadcrumbs"]["values"].size(), 2u);
    EXPECT_EQ(member_names(json["breadcrumbs"]["values"][0]),
              (std::vector<std::string>{"category", "level", "message", "timestamp", "type"}));
    const Json::Value full = component_write(full_event());
    EXPECT_EQ(member_names(full),
              (std::vector<std::string>{"breadcrumbs", "culprit", "event_id", "extra", "level",
                                        "message", "platform", "release", "tags", "timestamp"}));
}

TEST(SentryEventJson, FreshEventHasNoBreadcrumbsNoExtraAndEmptyTags) {
    SentryEvent e;
    e.reset_for_send();
    e.message = "m";
    const Json::Value json = component_write(e);
    EXPECT_FALSE(json.isMember("breadcrumbs"));
    EXPECT_FALSE(json.isMember("extra"));
    ASSERT_TRUE(json.isMember("tags"));
    EXPECT_TRUE(json["tags"].isArray());
    EXPECT_EQ(json["tags"].size(), 0u);
    EXPECT_FALSE(json.isMember("release"));
    EXPECT_EQ(json["platform"], Json::Value(""));
    EXPECT_EQ(json["timestamp"].type(), Json::realValue);
    EXPECT_EQ(json["level"], Json::Value("error"));
    EXPECT_NE(event_to_json_text(e).find("\"tags\" : []"), std::string::npos);
    EXPECT_EQ(event_to_json_text(e).find("\"release\""), std::string::npos);
    EXPECT_EQ(event_to_json_line(e).find("\"release\""), std::string::npos);

    e.append_breadcrumb(crumb("first", 1));
    const Json::Value after = component_write(e);
    EXPECT_EQ(member_names(after["breadcrumbs"]), std::vector<std::string>{"values"});
}

TEST(SentryEventJson, AbsentMessageIsLeftOut) {
    SentryEvent e;
    EXPECT_FALSE(component_write(e).isMember("message"));
    e.message = "";
    EXPECT_EQ(component_write(e)["message"], Json::Value(""));
}

TEST(SentryEventJson, WrittenDocumentReadsBackIntoAnEqualEvent) {
    const SentryEvent original = full_event();
    ErrorContext context("Event");
    SentryEvent back;
    component_read(back, parse_json_text(event_to_json_text(original), context), context);
    // Parsing and reading report into the same context, so this one check covers both steps.
    EXPECT_TRUE(context.errors().empty());
    EXPECT_EQ(event_to_json_text(back), event_to_json_text(original));
}

// JSON text without the blanks and line ends between its tokens.
std::string without_layout(const std::string& text) {
    std::string out;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            out += c;
            if (c == '\\' && i + 1 < text.size())
                out += text[++i];
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
            out += c;
        } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            out += c;
        }
    }
    return out;
}

// component_write and the two document texts must never disagree about a
// member: for an event with every described member set, and for that event
// with each member in turn back at its default, the texts hold exactly the
// value component_write gives, and the line is the text without its layout.
TEST(SentryEventJson, EveryWriterGivesTheSameDocumentWithEachMemberSetOrUnset) {
    SentryEvent full = full_event();
    full.level = "warning"; // every member away from its default
    const SentryEvent fresh;
    const Json::Value full_json = component_write(full);

    std::vector<std::pair<std::string, SentryEvent>> events = {{"every member set", full},
                                                               {"fresh", fresh}};
    SentryEvent empty_release = full;
    empty_release.release = "";
    events.emplace_back("empty release", empty_release);
    std::set<std::string> described_names;
    for (const ComponentFieldPlace& place : component_fields(component_type<SentryEvent>())) {
        const ComponentField& field = *place.field;
        described_names.insert(field.name);
        SentryEvent unset = full;
        field.type->copy_assign(reinterpret_cast<char*>(&unset) + place.offset,
                                reinterpret_cast<const char*>(&fresh) + place.offset);
        EXPECT_NE(component_write(unset), full_json) << field.name << ": still at its default";
        events.emplace_back("without " + field.name, std::move(unset));
    }
    // The fixture sets every described member, the base's included.
    const std::vector<std::string> written_names = member_names(full_json);
    EXPECT_EQ(described_names, std::set<std::string>(written_names.begin(), written_names.end()));
    EXPECT_EQ(described_names.count("release"), 1u);

    for (const auto& [name, event] : events) {
        SCOPED_TRACE(name);
        const Json::Value written = component_write(event);
        const std::string text = event_to_json_text(event);
        const std::string line = event_to_json_line(event);
        EXPECT_EQ(parse_json_text_or_null(text), written) << text;
        EXPECT_EQ(parse_json_text_or_null(line), written) << line;
        EXPECT_EQ(line, without_layout(text));
    }
}

TEST(SentryEventRead, BreadcrumbErrorPathNamesEveryLevel) {
    ErrorContext context("L");
    SentryEvent e;
    component_read(
        e, parse_json_text(R"({"breadcrumbs": {"values": [{}, {"level": 3}]}})", context), context);
    ASSERT_EQ(context.errors().size(), 1u);
    // The path runs from the context's name through the member, the map key in brackets and the
    // index counted from 0. The empty first breadcrumb adds no error, so missing members are
    // accepted.
    EXPECT_EQ(context.errors().begin()->first, "L.breadcrumbs[values][1].level");
    EXPECT_EQ(context.errors().begin()->second, "Expected string value");
}

TEST(SentryEventBreadcrumbs, The301stDropsTheOldest) {
    SentryEvent e;
    // The number serves as message and as timestamp. After 301 appends the times left are 2 to
    // 301, and the loop below can prove that none is missing or out of order.
    for (int i = 1; i <= 301; ++i)
        e.append_breadcrumb(crumb("b" + std::to_string(i), i));
    // This refers to the list inside the event, so the append of b302 further down shows through
    // it without a new lookup.
    const auto& values = e.breadcrumbs.at("values");
    ASSERT_EQ(values.size(), SentryEvent::max_breadcrumbs);
    EXPECT_EQ(values.front().message, "b2");
    EXPECT_EQ(values.back().message, "b301");
    for (std::size_t i = 1; i < values.size(); ++i)
        ASSERT_EQ(values[i].timestamp, values[i - 1].timestamp + 1);
    // The list is already full, so this append pushes out b2 and the size stays at 300.
    e.append_breadcrumb(crumb("b302", 302));
    EXPECT_EQ(values.size(), 300u);
    EXPECT_EQ(values.front().message, "b3");
}

TEST(SentryEventBreadcrumbs, OnlyTheValuesKeyIsUsed) {
    SentryEvent e;
    e.append_breadcrumb(crumb("a", 1));
    EXPECT_EQ(e.breadcrumbs.size(), 1u);
    EXPECT_EQ(e.breadcrumbs.begin()->first, "values");
}

TEST(SentryEventReset, RenewsThePerSendFieldsAndKeepsTheRest) {
    SentryEvent e = full_event();
    const SentryEvent before = e;
    // The two clock readings enclose the reset, so the new timestamp can be checked without
    // knowing its exact value.
    const double earliest = current_time_precise_seconds();
    e.reset_for_send();
    const double latest = current_time_precise_seconds();
    EXPECT_TRUE(is_event_id(e.event_id)) << e.event_id;
    EXPECT_NE(e.event_id, before.event_id);
    EXPECT_EQ(e.culprit, "");
    EXPECT_FALSE(e.message.has_value());
    EXPECT_GE(e.timestamp, earliest);
    EXPECT_LE(e.timestamp, latest);
    EXPECT_EQ(e.release, before.release);
    EXPECT_EQ(e.platform, before.platform);
    EXPECT_EQ(e.tags, before.tags);
    EXPECT_EQ(e.extra, before.extra);
    EXPECT_EQ(component_write(e)["breadcrumbs"], component_write(before)["breadcrumbs"]);

    const std::string first_id = e.event_id;
    e.reset_for_send();
    EXPECT_TRUE(is_event_id(e.event_id));
    EXPECT_NE(e.event_id, first_id);
    EXPECT_EQ(e.breadcrumbs.at("values").size(), 3u);
}

// Only position 12 is fixed: unlike a UUID, position 16 is as random as the
// rest, and every digit turns up.
TEST(SentryEventId, IsLowerHexWithAFourAtPosition12AndNothingElseFixed) {
    std::set<char> at16;
    std::set<char> seen;
    std::set<std::string> ids;
    for (int i = 0; i < 300; ++i) {
        const std::string id = new_event_id();
        ASSERT_TRUE(is_event_id(id)) << id;
        at16.insert(id[16]);
        seen.insert(id.begin(), id.end());
        ids.insert(id);
    }
    // 300 ids hold 9300 digits besides the fixed one, so a digit that never turns up points to the
    // generator and not to chance.
    EXPECT_EQ(ids.size(), 300u);
    // In a random UUID the digit at this position can be only 8, 9, a or b. More than four
    // different digits show that no such restriction applies.
    EXPECT_GT(at16.size(), 4u);
    EXPECT_EQ(seen.size(), 16u);
}

TEST(SentryTime, MillisecondsAndSecondsCountFromTheSameClock) {
    // The order of the three readings matters: the milliseconds are read between two readings in
    // seconds, so the check holds even when a second ends in the middle.
    const std::int64_t s0 = current_time_seconds();
    const std::int64_t ms = current_time_milliseconds();
    const std::int64_t s1 = current_time_seconds();
    EXPECT_GE(ms / 1000, s0);
    EXPECT_LE(ms / 1000, s1);
    EXPECT_GT(s0, 1700000000); // after 2023: a count since 1970, in seconds
}

TEST(SentryEventEnvelope, HeaderItemHeaderAndTheDocumentOnOneLine) {
    const SentryEvent e = full_event();
    const std::string line = event_to_json_line(e);
    // The event holds a breadcrumb with a tab in its text, so this also shows that control
    // characters inside strings are escaped. A raw line end would split the envelope item.
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_EQ(line.find('\t'), std::string::npos) << line;
    EXPECT_EQ(parse_json_text_or_null(line), component_write(e));

    const std::string envelope = event_envelope(e, "https://k@errors.example/7", 1767225600123);
    // The length counts the bytes of the document line without the line end behind it. The send
    // time keeps its milliseconds: 1767225600123 ends in .123Z.
    const std::string expected =
        "{\"dsn\":\"https://k@errors.example/7\",\"event_id\":\"0f1e2d3c4b5a49788796a5b4c3d2e1f0\","
        "\"sent_at\":\"2026-01-01T00:00:00.123Z\"}\n"
        "{\"length\":" +
        std::to_string(line.size()) + ",\"type\":\"event\"}\n" + line + "\n";
    EXPECT_EQ(envelope, expected);
    EXPECT_EQ(rfc3339_milliseconds(0), "1970-01-01T00:00:00.000Z");
    // Milliseconds are cut out, not rounded: 777999 at the end gives second 37 and .999, not
    // second 38.
    EXPECT_EQ(rfc3339_milliseconds(784111777999), "1994-11-06T08:49:37.999Z");
}

TEST(SentryResponseRead, ExtraMembersAreUnknownKeysAndTheIdIsRead) {
    ErrorContext context("Deserializing account response");
    SentryResponse r;
    component_read(r, parse_json_text(R"({"id": "abc", "x": 1})", context), context);
    EXPECT_EQ(r.id, "abc");
    ASSERT_EQ(context.errors().size(), 1u);
    EXPECT_EQ(context.errors().begin()->first, "Deserializing account response.x");
    EXPECT_EQ(context.errors().begin()->second, "Unknown key");
}

TEST(SentryResponseRead, UnusableRepliesAreRecorded) {
    struct Case {
        const char* body;
        std::vector<std::string> messages;
    };
    // The last body shows that member names are matched without regard to letter case, so "id" and
    // "Id" count as the same field given twice.
    const Case cases[] = {
        {R"({"id": 5})", {"Expected string value"}},
        {R"(["abc"])", {"Expected object"}},
        {R"({"id": "a", "Id": "b"})", {"Field has multiple values"}},
    };
    for (const Case& c : cases) {
        ErrorContext context("R");
        SentryResponse r;
        component_read(r, parse_json_text(c.body, context), context);
        std::vector<std::string> messages;
        for (const auto& [path, message] : context.errors())
            messages.push_back(message);
        EXPECT_EQ(messages, c.messages) << c.body;
    }
    // An empty body: the reader's syntax error, then the object is missing.
    ErrorContext context("R");
    SentryResponse r;
    component_read(r, parse_json_text("", context), context);
    ASSERT_EQ(context.errors().size(), 2u);
    EXPECT_NE(context.errors().begin()->second.find("Syntax error"), std::string::npos);
    EXPECT_EQ(std::next(context.errors().begin())->second, "Expected object");
}

} // namespace
