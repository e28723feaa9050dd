// The store and envelope requests as the service receives them, and how the
// client judges the service's answers: replies, statuses, Retry-After,
// X-Sentry-Rate-Limits and the back-off.
#include "sentry_test_support.h"

#include "net/NetRequest.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarvik::sentry_test {
namespace {

using tarvik::test::HttpRequestRecord;
using tarvik::test::HttpResponseScript;

// Names are compared exactly, letter case included. A missing header yields headers.size(), one
// past the last position, so "index of A < index of B" followed by "index of B < size" proves that
// both are present and in that order.
std::size_t header_index(const HttpRequestRecord& record, const std::string& name) {
    for (std::size_t i = 0; i < record.headers.size(); ++i)
        if (record.headers[i].first == name)
            return i;
    return record.headers.size();
}

// The timestamp is in seconds with a fraction, as the service's document has it, while the
// fixture's ManualClock counts milliseconds.
SentryBreadcrumb crumb(std::string level, double timestamp, std::string message,
                       std::string category) {
    SentryBreadcrumb b;
    b.level = std::move(level);
    b.timestamp = timestamp;
    b.message = std::move(message);
    b.category = std::move(category);
    return b;
}

// The form in which a breadcrumb made by crumb() is expected in the event. "type" has no
// counterpart in crumb(); the client is expected to write "default" there itself.
Json::Value crumb_json(const char* level, double timestamp, const char* message,
                       const char* category) {
    Json::Value b(Json::objectValue);
    b["category"] = category;
    b["level"] = level;
    b["message"] = message;
    b["timestamp"] = timestamp;
    b["type"] = "default";
    return b;
}

// Real time in whole seconds, rounded down. The event's own timestamp is checked against this and
// not against the manual clock, which stands still at start_ms, so a test takes it before and
// after the send and expects a value in between.
std::int64_t system_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST_F(SentryStoreTest, RequestCarriesHeadersAndTheEventDocument) {
    auto client = make_client([](SentryClientSettings& s) {
        s.release = "1.2.3";
        s.platform = "native";
        s.tags = {{"os", "linux"}};
        s.extra = {{"channel", "beta"}};
    });
    client->add_breadcrumb(crumb("info", 100.25, "first", "update"));
    client->add_breadcrumb(crumb("error", 100.000001, "second", "network"));
    const std::int64_t before = system_seconds();
    // The time inside the brackets is cut out of the text: the message becomes "Updater.cpp(42)
    // disk full" and the culprit "Updater.cpp(42)". That time does not become the event's
    // timestamp either, as the check against before and after shows. The second event has no time
    // in its brackets, so both forms of line are covered.
    client->send_event("[Error: 2026-01-02 03:04:05.1234567: Updater.cpp(42)] disk full");
    client->send_event("[Error: Updater.cpp(43)] still full");
    // The requests are sent by the queue, so they and the client's counters can be read reliably
    // once this has returned.
    finish();
    const std::int64_t after = system_seconds();

    const auto requests = store_requests();
    ASSERT_EQ(requests.size(), 2u);
    const HttpRequestRecord& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("X-Sentry-Auth"),
              "Sentry sentry_version=7, sentry_key=0123456789abcdef0123456789abcdef, "
              "sentry_client=sentry-light-native/0.1");
    EXPECT_EQ(request.header("User-Agent"), "sentry-light-native/0.1");
    EXPECT_LT(header_index(request, "Content-Type"), header_index(request, "X-Sentry-Auth"));
    EXPECT_LT(header_index(request, "X-Sentry-Auth"), request.headers.size());

    const Json::Value body = parse_json(request.body);
    const std::string id = body["event_id"].asString();
    EXPECT_TRUE(is_event_id(id)) << id;
    // Without a statement time, the time of the send.
    const std::int64_t timestamp = body["timestamp"].asInt64();
    EXPECT_GE(timestamp, before);
    EXPECT_LE(timestamp, after);

    // The whole document is built and compared in one go, so a member too many fails as surely as
    // one missing. The id and the timestamp differ from run to run; they are copied from the body
    // after their own checks above. Note the two shapes: extra is an object, tags an array of
    // [name, value] pairs.
    Json::Value expected(Json::objectValue);
    expected["breadcrumbs"]["values"].append(crumb_json("info", 100.25, "first", "update"));
    expected["breadcrumbs"]["values"].append(crumb_json("error", 100.000001, "second", "network"));
    expected["culprit"] = "Updater.cpp(42)";
    expected["event_id"] = id;
    expected["extra"]["channel"] = "beta";
    expected["level"] = "error";
    expected["message"] = "Updater.cpp(42) disk full";
    expected["platform"] = "native";
    expected["release"] = "1.2.3";
    expected["tags"].append(Json::Value(Json::arrayValue));
    expected["tags"][0].append("os");
    expected["tags"][0].append("linux");
    expected["timestamp"] = body["timestamp"];
    EXPECT_EQ(body, expected) << request.body;

    // Members in byte order of their names, indented with tabs.
    EXPECT_EQ(request.body.rfind("{\n\t\"breadcrumbs\"", 0), 0u) << request.body;
    // A name is looked for after a line end and exactly one tab, which finds members of the top
    // level alone: "level", "message" and "timestamp" also occur inside the breadcrumbs, but
    // deeper indented. Starting at 0 works for the first name, since the body opens with "{" and
    // the match begins at position 1.
    std::size_t last = 0;
    for (const char* name :
         {"\"breadcrumbs\"", "\"culprit\"", "\"event_id\"", "\"extra\"", "\"level\"", "\"message\"",
          "\"platform\"", "\"release\"", "\"tags\"", "\"timestamp\""}) {
        const std::size_t at = request.body.find(std::string("\n\t") + name);
        ASSERT_NE(at, std::string::npos) << name;
        EXPECT_GT(at, last) << name;
        last = at;
    }

    // The next event: its own id, its own text, the same history.
    const Json::Value second = parse_json(requests[1].body);
    EXPECT_TRUE(is_event_id(second["event_id"].asString()));
    EXPECT_NE(second["event_id"], body["event_id"]);
    EXPECT_EQ(second["message"], "Updater.cpp(43) still full");
    // Sending an event does not use up the breadcrumbs; the second event carries both of them
    // again.
    EXPECT_EQ(second["breadcrumbs"], body["breadcrumbs"]);
    EXPECT_EQ(client->delivered_events(), 2u);
    // A delivery with a plain reply leaves no line from the client in the log.
    EXPECT_TRUE(client_lines().empty());
}

TEST_F(SentryStoreTest, EventBeforeAnyBreadcrumbHasNoBreadcrumbsMember) {
    auto client = make_client([](SentryClientSettings& s) { s.release = ""; });
    client->send_event("[Error: F.cpp(1)] x");
    finish();
    const auto requests = store_requests();
    ASSERT_EQ(requests.size(), 1u);
    const Json::Value body = parse_json(requests[0].body);
    EXPECT_FALSE(body.isMember("breadcrumbs"));
    EXPECT_FALSE(body.isMember("extra"));
    // Tags and platform stay in the document when they are empty, as [] and "", while extra,
    // release and breadcrumbs are left out altogether.
    EXPECT_EQ(body["tags"], Json::Value(Json::arrayValue));
    EXPECT_FALSE(body.isMember("release")) << "the service refuses an empty release";
    EXPECT_EQ(body["platform"], "");
}

// Times go out to the microsecond, written as such, not as the nearest
// binary fraction.
TEST_F(SentryStoreTest, TimesCarryTheirFractionToTheMicrosecond) {
    auto client = make_client();
    client->add_breadcrumb(crumb("info", 1767225600.123456, "first", "update"));
    client->add_breadcrumb(crumb("info", 1767225600.5, "second", "update"));
    client->send_event("[Warning: F.cpp(1)] x", SentryEventOrigin{"warning", 1767225600.000001});
    finish();
    const auto requests = store_requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& text = requests[0].body;
    // Looks at the text as sent, since parsing it into a double would hide how the number was
    // written. The character after the number has to be a comma or a line end: without that,
    // 1767225600.5 would also be found in 1767225600.500001. The size check comes before the two
    // index accesses so that they stay inside the text.
    const auto written = [&](const std::string& number) {
        const std::string member = "\"timestamp\" : " + number;
        const std::size_t at = text.find(member);
        return at != std::string::npos && at + member.size() < text.size() &&
               (text[at + member.size()] == ',' || text[at + member.size()] == '\n');
    };
    EXPECT_TRUE(written("1767225600.123456")) << text;
    EXPECT_TRUE(written("1767225600.5")) << text;
    EXPECT_TRUE(written("1767225600.000001")) << text;
}

// The statement's level by the names the service accepts; anything else
// reports as an error rather than being refused by the service.
TEST_F(SentryStoreTest, EventCarriesTheStatementsLevel) {
    struct Case {
        const char* given;
        const char* sent;
    };
    // The names are matched with regard to case, so "Warning" is not "warning" and falls to
    // "error", as the empty name does. The line sent is "[Info: ..." in each case, which shows
    // that the level comes from the origin and not from the words in the brackets.
    const Case cases[] = {{"debug", "debug"},   {"info", "info"},   {"warning", "warning"},
                          {"error", "error"},   {"fatal", "fatal"}, {"exception", "error"},
                          {"Warning", "error"}, {"", "error"}};
    auto client = make_client();
    for (const Case& c : cases)
        client->send_event("[Info: F.cpp(1)] x", SentryEventOrigin{c.given, 0});
    finish();
    const auto requests = store_requests();
    // Has to stop the test on a mismatch, because the loop below uses the request's index for
    // cases as well. That pairing relies on the fixture's single transfer at a time, which keeps
    // the requests in the order of the sends.
    ASSERT_EQ(requests.size(), std::size(cases));
    for (std::size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ(parse_json(requests[i].body)["level"], cases[i].sent) << cases[i].given;
}

// libcurl would ask a post over 1 KiB to wait for "100 Continue".
TEST_F(SentryStoreTest, LargeEventIsPostedWithoutExpect) {
    auto client = make_client();
    for (int i = 0; i < 40; ++i)
        client->add_breadcrumb(
            crumb("info", 5, "a breadcrumb of some length " + std::to_string(i), "update"));
    client->send_event("[Error: F.cpp(1)] x");
    finish();
    const auto requests = store_requests();
    ASSERT_EQ(requests.size(), 1u);
    // Proves that the forty breadcrumbs brought the body well past the 1 KiB at which libcurl
    // would add the header. With a small body the next check would pass without testing anything.
    EXPECT_GT(requests[0].body.size(), 4096u);
    EXPECT_FALSE(requests[0].has_header("Expect")) << requests[0].header("Expect");
    EXPECT_EQ(client->delivered_events(), 1u);
}

TEST_F(SentryStoreTest, EnvelopeCarriesTheEventAsItsOneItem) {
    auto client = make_client([](SentryClientSettings& s) {
        s.endpoint = SentryEndpoint::ENVELOPE;
        s.release = "1.2.3";
    });
    // The line end in the message is there on purpose. An envelope is divided at its line ends, so
    // the event must be written on one line with this one escaped; the count of 3 below would be
    // higher if it went out raw, or if the event were indented as it is for the store endpoint.
    client->add_breadcrumb(crumb("warning", 100.5, "first\nof two lines", "update"));
    // The .25 is exact in binary, so the timestamp can be compared below as a double with no
    // tolerance.
    client->send_event("[Error: 2026-01-02 03:04:05.1234567: Updater.cpp(42)] disk full",
                       SentryEventOrigin{"warning", 1767225600.25});
    finish();
    EXPECT_TRUE(store_requests().empty());
    const auto requests = envelope_requests();
    ASSERT_EQ(requests.size(), 1u);
    const HttpRequestRecord& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Content-Type"), "application/x-sentry-envelope");
    EXPECT_EQ(request.header("X-Sentry-Auth"),
              "Sentry sentry_version=7, sentry_key=0123456789abcdef0123456789abcdef, "
              "sentry_client=sentry-light-native/0.1");

    const ParsedEnvelope envelope = parse_envelope(request.body);
    EXPECT_EQ(envelope.lines, 3u) << "header, item header, event: one line each";
    EXPECT_TRUE(envelope.ends_with_line_end);
    const std::string host_and_port = server.url("").substr(std::string("http://").size());
    EXPECT_EQ(envelope.header["dsn"],
              "http://" + std::string(test_key) + "@" + host_and_port + "/7");
    EXPECT_EQ(envelope.header["sent_at"], "2026-01-01T00:00:00.000Z") << "the client's clock";
    EXPECT_TRUE(is_event_id(envelope.header["event_id"].asString()));
    EXPECT_EQ(envelope.header["event_id"], envelope.event["event_id"]);
    EXPECT_EQ(envelope.item_header["type"], "event");
    // The length counts the bytes of the event as sent, without the line end that follows it.
    EXPECT_EQ(envelope.item_header["length"].asUInt64(), envelope.payload.size());

    const Json::Value& event = envelope.event;
    EXPECT_EQ(event["message"], "Updater.cpp(42) disk full");
    EXPECT_EQ(event["culprit"], "Updater.cpp(42)");
    EXPECT_EQ(event["level"], "warning");
    EXPECT_EQ(event["release"], "1.2.3");
    EXPECT_EQ(event["timestamp"].asDouble(), 1767225600.25);
    EXPECT_EQ(breadcrumb_messages(event), std::vector<std::string>{"first\nof two lines"});
    EXPECT_EQ(client->delivered_events(), 1u);
}

TEST(SentryEnvelopeTarget, SitsBesideTheStoreEndpoint) {
    struct Case {
        const char* store_url;
        const char* url; // "" when the store URL has not the form
        const char* dsn;
    };
    const Case cases[] = {
        {"https://errors.example/api/42/store/", "https://errors.example/api/42/envelope/",
         "https://KEY@errors.example/42"},
        {"http://127.0.0.1:8000/api/7/store/", "http://127.0.0.1:8000/api/7/envelope/",
         "http://KEY@127.0.0.1:8000/7"},
        // A service under a path keeps it; user information is not the key.
        {"https://user@errors.example/sentry/api/3/store/",
         "https://user@errors.example/sentry/api/3/envelope/",
         "https://KEY@errors.example/sentry/3"},
        {"https://errors.example/api/42/store", "", ""},
        {"https://errors.example/api/store/", "", ""},
        {"https://errors.example/api/4x/store/", "", ""},
        {"https://errors.example/42/store/", "", ""},
        {"https://errors.example", "", ""},
        {"errors.example/api/42/store/", "", ""},
    };
    for (const Case& c : cases) {
        const SentryEnvelopeTarget target = sentry_envelope_target(c.store_url, "KEY");
        EXPECT_EQ(target.url, c.url) << c.store_url;
        EXPECT_EQ(target.dsn, c.dsn) << c.store_url;
    }
    // The settings hold a plain pointer to this queue, so it is declared first and outlives the
    // clients made from them. Queue and key are filled in to leave the URL as the one thing
    // create() can object to.
    tarvik::net::NetQueue queue;
    SentryClientSettings settings;
    settings.store_url = "https://errors.example/store/";
    settings.key = test_key;
    settings.queue = &queue;
    settings.endpoint = SentryEndpoint::ENVELOPE;
    // Starts as NONE so that the value checked below must have been written by create(). The same
    // URL is then accepted for the store endpoint, which shows that its form matters for envelopes
    // only.
    SentryClientError error = SentryClientError::NONE;
    EXPECT_EQ(SentryClient::create(settings, &error), nullptr);
    EXPECT_EQ(error, SentryClientError::INVALID_ENVELOPE_URL);
    settings.endpoint = SentryEndpoint::STORE;
    EXPECT_NE(SentryClient::create(settings, &error), nullptr) << "any URL serves as a store URL";
}

// -- Replies to a stored event ----------------------------------------------

struct ExpectedLine {
    const char* level;
    std::string text;
    bool prefix_only = false; // the reader's own wording follows
};

// One reply body, whether it counts as a delivery, and the lines the client is expected to log
// about it, in their order.
struct ReplyCase {
    // Becomes the last part of the test's name, where GoogleTest accepts letters and digits and
    // wants each name once.
    const char* name;
    std::string body;
    bool usable;
    std::vector<ExpectedLine> lines;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of the type.
// Without it a failing case would be shown as raw bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

class SentryReplyTest : public SentryStoreTest, public ::testing::WithParamInterface<ReplyCase> {};

// Has to stand above reply_cases: both are set up at program start, in the order in which they
// appear in the file, and the table's texts are built from this string.
const std::string root = "Deserializing account response";

// An unknown member costs a warning and the reply stays usable; so does a reply without any id. An
// id of another type, or a second one, makes it unusable. Names are matched without regard to
// case, so "ID" is a second value for .id, whereas the same name written twice is already refused
// by the reader. Lines come in the order of the member names and not of the body:
// {"zz":[],"id":"abc","aa":{}} warns of .aa first, then of .zz.
const ReplyCase reply_cases[] = {
    {"IdOnly", R"({"id":"abc"})", true, {}},
    {"ExtraMember", R"({"id":"abc","x":1})", true, {{"Warning", root + ".x: Unknown key"}}},
    {"ExtraMembersInPathOrder",
     R"({"zz":[],"id":"abc","aa":{}})",
     true,
     {{"Warning", root + ".aa: Unknown key"}, {"Warning", root + ".zz: Unknown key"}}},
    {"NoIdAtAll", "{}", true, {}},
    {"EmptyBody",
     "",
     false,
     {{"Error", root + ": ", true},
      {"Error", root + ": Expected object"},
      {"Error", "Deserialization failed"}}},
    {"Broken", R"({"id":)", false, {{"Error", root + ": ", true}}},
    {"NotAnObject",
     "[1]",
     false,
     {{"Error", root + ": Expected object"}, {"Error", "Deserialization failed"}}},
    {"IdNotAString",
     R"({"id":5})",
     false,
     {{"Error", root + ".id: Expected string value"}, {"Error", "Deserialization failed"}}},
    {"RepeatedMember", R"({"id":"a","id":"b"})", false, {{"Error", root + ": ", true}}},
    {"IdInTwoLetterCases",
     R"({"id":"a","ID":"b"})",
     false,
     {{"Error", root + ".id: Field has multiple values"}, {"Error", "Deserialization failed"}}},
    // The warning for the extra member must not hide the second "id".
    {"IdInTwoLetterCasesAfterAnExtraMember",
     R"({"a":1,"id":"a","ID":"b"})",
     false,
     {{"Warning", root + ".a: Unknown key"},
      {"Error", root + ".id: Field has multiple values"},
      {"Error", "Deserialization failed"}}},
    {"WarningAndError",
     R"({"x":1,"id":false})",
     false,
     {{"Error", root + ".id: Expected string value"},
      {"Warning", root + ".x: Unknown key"},
      {"Error", "Deserialization failed"}}},
};

TEST_P(SentryReplyTest, JudgesTheReply) {
    const ReplyCase& c = GetParam();
    // The status is 200 throughout, so the body alone decides between delivered and failed.
    answer({200, {{"Content-Type", "application/json"}}, c.body});
    auto client = make_client();
    client->send_event("[Error: F.cpp(1)] x");
    finish();

    EXPECT_EQ(client->delivered_events(), c.usable ? 1u : 0u);
    EXPECT_EQ(client->failed_events(), c.usable ? 0u : 1u);
    // A reply that cannot be used counts as a failure but does not silence the client.
    EXPECT_EQ(client->backoff_until(), 0);
    const auto lines = client_lines();
    // Where the reader's own wording is involved, the table gives the least number of lines;
    // otherwise the number is exact.
    const bool reader_wording = std::any_of(c.lines.begin(), c.lines.end(),
                                            [](const ExpectedLine& l) { return l.prefix_only; });
    if (reader_wording) {
        // The reader decides how many lines its syntax error takes.
        ASSERT_GE(lines.size(), c.lines.size());
    } else {
        ASSERT_EQ(lines.size(), c.lines.size());
    }
    // Holds for each unusable reply, also for cases such as "Broken", whose list names just the
    // reader's line. The emptiness check has to come first, as back() on an empty vector is
    // undefined.
    if (!c.usable) {
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().text, "Deserialization failed");
        EXPECT_EQ(lines.back().level, "Error");
    }
    for (std::size_t i = 0; i < c.lines.size() && i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].level, c.lines[i].level) << lines[i].whole;
        // With prefix_only, the line must start with the given text and go on after it, so a
        // complaint with no words of its own fails.
        if (c.lines[i].prefix_only) {
            EXPECT_EQ(lines[i].text.rfind(c.lines[i].text, 0), 0u) << lines[i].whole;
            EXPECT_GT(lines[i].text.size(), c.lines[i].text.size()) << lines[i].whole;
        } else {
            EXPECT_EQ(lines[i].text, c.lines[i].text) << lines[i].whole;
        }
    }
}

// The lambda takes the case's name in place of its index, which gives tests such as
// Replies/SentryReplyTest.JudgesTheReply/IdOnly.
INSTANTIATE_TEST_SUITE_P(Replies, SentryReplyTest, ::testing::ValuesIn(reply_cases),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

// -- Statuses and the back-off ----------------------------------------------

struct StatusCase {
    const char* name;
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::int64_t> backoff_seconds; // nullopt: the back-off stays 0
    // Level and text of the first line the client logs for this answer.
    const char* level;
    std::string text;
};

void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

class SentryStatusTest : public SentryStoreTest,
                         public ::testing::WithParamInterface<StatusCase> {};

// The line the client logs when it starts a back-off. The seconds are signed: a date in the past
// gives "back off for -59 seconds.".
std::string rate_line(int status, std::int64_t seconds) {
    return "Rate limiting activated (" + std::to_string(status) + "). Instructed to back off for " +
           std::to_string(seconds) + " seconds.";
}

// Retry-After gains 0.5 and is cut toward zero: 2.5 gives 3, 2.4 gives 2, -5 gives -4 and "abc",
// read as 0, gives 0. Beyond a day it becomes 86400; a missing header or "nan" gives 60. A
// readable X-Sentry-Rate-Limits goes first, on any status here, even if it names other data only:
// then Retry-After is ignored and no back-off starts. "10:transaction:key,
// 40:default;session:project, 20::org" gives 40, the longest that concerns events. Without that
// header, 413, 404 and 500 start none.
const StatusCase status_cases[] = {
    {"PayloadTooLarge", 413, {}, std::nullopt, "Error", "Payload too large response."},
    {"RetryAfter120", 429, {{"retry-after", "120"}}, 120, "Info", rate_line(429, 120)},
    {"CapitalisedName", 503, {{"Retry-After", "120"}}, 120, "Info", rate_line(503, 120)},
    {"UpperCaseName", 429, {{"RETRY-AFTER", "5"}}, 5, "Info", rate_line(429, 5)},
    // The manual clock stands at 2026-01-01 00:00:00 UTC, a Thursday.
    {"HttpDate",
     429,
     {{"Retry-After", "Thu, 01 Jan 2026 00:01:30 GMT"}},
     90,
     "Info",
     rate_line(429, 90)},
    // Rounded as a number is: -60 + 0.5 truncates to -59, no back-off.
    {"HttpDateInThePast",
     503,
     {{"Retry-After", "Wed, 31 Dec 2025 23:59:00 GMT"}},
     -59,
     "Info",
     rate_line(503, -59)},
    {"RateLimitForErrors",
     429,
     {{"X-Sentry-Rate-Limits", "30:error:organization"}},
     30,
     "Info",
     rate_line(429, 30)},
    {"RateLimitWinsOverRetryAfter",
     429,
     {{"Retry-After", "120"}, {"x-sentry-rate-limits", "30::organization:usage_exceeded"}},
     30,
     "Info",
     rate_line(429, 30)},
    {"LongestLimitForEvents",
     429,
     {{"X-Sentry-Rate-Limits", "10:transaction:key, 40:default;session:project, 20::org"}},
     40,
     "Info",
     rate_line(429, 40)},
    {"RateLimitForOtherDataOnly",
     429,
     {{"Retry-After", "120"}, {"X-Sentry-Rate-Limits", "30:transaction;session:project"}},
     std::nullopt,
     "Info",
     "Rate limiting activated (429) for other kinds of data only; events go on."},
    {"UnreadableRateLimitFallsBackToRetryAfter",
     503,
     {{"Retry-After", "7"}, {"X-Sentry-Rate-Limits", "soon"}},
     7,
     "Info",
     rate_line(503, 7)},
    {"RateLimitOnAnotherStatus",
     500,
     {{"X-Sentry-Rate-Limits", "30::org"}},
     30,
     "Info",
     rate_line(500, 30)},
    {"NoRetryAfter", 503, {}, 60, "Info", rate_line(503, 60)},
    {"HalfRoundsUp", 429, {{"retry-after", "2.5"}}, 3, "Info", rate_line(429, 3)},
    {"BelowHalfRoundsDown", 429, {{"retry-after", "2.4"}}, 2, "Info", rate_line(429, 2)},
    {"NoNumberIsZero", 429, {{"retry-after", "abc"}}, 0, "Info", rate_line(429, 0)},
    {"NegativeTruncatesTowardZero", 429, {{"retry-after", "-5"}}, -4, "Info", rate_line(429, -4)},
    {"NumberThenText", 503, {{"retry-after", "7 seconds"}}, 7, "Info", rate_line(503, 7)},
    {"InfiniteIsOneDay", 429, {{"retry-after", "inf"}}, 86400, "Info", rate_line(429, 86400)},
    {"HugeIsOneDay", 503, {{"retry-after", "1e30"}}, 86400, "Info", rate_line(503, 86400)},
    {"OverflowIsOneDay", 429, {{"retry-after", "1e999"}}, 86400, "Info", rate_line(429, 86400)},
    {"JustOverADayIsOneDay", 429, {{"retry-after", "86401"}}, 86400, "Info", rate_line(429, 86400)},
    {"ExactlyOneDay", 429, {{"retry-after", "86400"}}, 86400, "Info", rate_line(429, 86400)},
    {"NotANumberKeepsDefault", 429, {{"retry-after", "nan"}}, 60, "Info", rate_line(429, 60)},
    {"ServerError", 500, {}, std::nullopt, "Error", "500 "},
    {"NotFound", 404, {}, std::nullopt, "Error", "404 "},
};

// Both endpoints judge a reply the same way.
TEST_P(SentryStatusTest, JudgesTheStatus) {
    const StatusCase& c = GetParam();
    for (const SentryEndpoint endpoint : {SentryEndpoint::STORE, SentryEndpoint::ENVELOPE}) {
        SCOPED_TRACE(endpoint == SentryEndpoint::STORE ? "store" : "envelope");
        // The recorder and the server live through both rounds, so the lines are cleared and the
        // request count is taken as a difference. The client is made anew, which lets its counters
        // and its back-off start at zero.
        recorder.clear();
        answer({c.status, c.headers, R"({"id":"abc"})"});
        auto client = make_client([&](SentryClientSettings& s) { s.endpoint = endpoint; });
        const std::size_t sent_before = server.request_count();
        client->send_event("[Error: F.cpp(1)] x");
        finish();

        EXPECT_EQ(client->delivered_events(), 0u);
        EXPECT_EQ(client->failed_events(), 1u);
        EXPECT_EQ(server.request_count(), sent_before + 1) << "an event is never sent twice";
        // The manual clock has not moved, so the end is start_ms plus the seconds: 90 gives
        // start_ms + 90'000. A back-off of 0 seconds gives start_ms itself, which differs from the
        // 0 of a client that was never limited; -59 gives a moment already past.
        const std::int64_t expected_backoff =
            c.backoff_seconds ? start_ms + *c.backoff_seconds * 1000 : 0;
        EXPECT_EQ(client->backoff_until(), expected_backoff);
        const auto lines = client_lines();
        // A 500 that also carries a rate limit logs two lines. The one about the back-off comes
        // first and is the one compared below.
        ASSERT_EQ(lines.size(), c.status == 500 && c.backoff_seconds ? 2u : 1u);
        EXPECT_EQ(lines[0].level, c.level);
        // For a plain failure such as 500 the text is the status and a space with nothing behind
        // it: a reply did arrive, so there is no transfer error to name.
        EXPECT_EQ(lines[0].text, c.text);
    }
}

// A successful reply may limit later sending as well.
TEST_F(SentryStoreTest, SuccessReplyCanCarryRateLimits) {
    struct Case {
        const char* limits;
        std::optional<std::int64_t> backoff_seconds;
    };
    // The seconds of this header are cut and not rounded: 2.9 gives 2, where Retry-After makes 3
    // of 2.5. An empty value, or a limit for transactions, changes nothing and logs nothing.
    const Case cases[] = {
        {"60:default;error:key", 60},
        {"60:transaction:key", std::nullopt},
        {"", std::nullopt},
        {"2.9:error:key", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limits);
        recorder.clear();
        answer({200, {{"X-Sentry-Rate-Limits", c.limits}}, R"({"id":"abc"})"});
        // A fresh client for each case, since the 60 seconds of the first one would make it drop
        // the events of the others while the clock stands still.
        auto client = make_client();
        client->send_event("[Error: F.cpp(1)] x");
        finish();
        // The event that brought the limit has itself been accepted, so it counts as delivered
        // although the client now holds back.
        EXPECT_EQ(client->delivered_events(), 1u);
        EXPECT_EQ(client->backoff_until(),
                  c.backoff_seconds ? start_ms + *c.backoff_seconds * 1000 : 0);
        const auto lines = client_lines();
        if (c.backoff_seconds) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].text, rate_line(200, *c.backoff_seconds));
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

TEST(SentryRateLimits, ReadsTheHeaderAsTheSdksDo) {
    struct Case {
        const char* value;
        // Kept apart from event_seconds because the two kinds of "nothing" differ: a header that
        // was read but limits other data leaves events free, while an unreadable one makes the
        // client turn to Retry-After.
        bool readable;
        std::optional<std::int64_t> event_seconds;
    };
    // An entry is seconds, categories divided by ";", then scope and reason; entries are divided
    // by commas. No category at all means every kind of data, but "60:;:key" names two empty ones
    // and so does not touch events. Of several entries that do, the longest counts: 10 and 20 give
    // 20. A broken entry is passed over if another can be read, so "soon:error:key, 8:error:key"
    // gives 8. Category names are matched with regard to case, and a number too large becomes one
    // day.
    const Case cases[] = {
        {"60::organization", true, 60},
        {"60:error:project", true, 60},
        {"60:default:key:reason", true, 60},
        {"60:transaction;error;session:key", true, 60},
        {"60:transaction;session:key", true, std::nullopt},
        {"60:attachment:key, 10:error:key", true, 10},
        {"10:error:key,20:error:key", true, 20},
        {" 30:error:key , 5::org ", true, 30},
        {"2.5:error:key", true, 2},
        {"60:;:key", true, std::nullopt},
        {"60", false, std::nullopt},
        {"soon:error:key", false, std::nullopt},
        {"-5:error:key", false, std::nullopt},
        {":error:key", false, std::nullopt},
        {"", false, std::nullopt},
        {"soon:error:key, 8:error:key", true, 8},
        {"999999999999999999999999:error:key", true, 86400},
        {"60:ERROR:key", true, std::nullopt},
    };
    for (const Case& c : cases) {
        const SentryRateLimits limits = parse_sentry_rate_limits(c.value);
        EXPECT_EQ(limits.readable, c.readable) << c.value;
        EXPECT_EQ(limits.event_seconds, c.event_seconds) << c.value;
    }
}

TEST(SentryHttpDate, ReadsTheThreeFormsHttpNames) {
    // 1994-11-06 08:49:37 UTC, the example of the HTTP standard.
    const std::int64_t example = 784111777000;
    struct Case {
        const char* text;
        std::optional<std::int64_t> ms;
    };
    // The first three are one moment in the three notations; the year 94 is read as 1994, and the
    // day may be padded with a space. The whole text has to match, so another zone, a missing one
    // or trailing words are refused, as are dates and times that do not exist. "120" must be
    // refused too, because Retry-After may hold either a date or a number of seconds.
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", example},
        {"Sunday, 06-Nov-94 08:49:37 GMT", example},
        {"Sun Nov  6 08:49:37 1994", example},
        {"Thu, 01 Jan 2026 00:00:00 GMT", start_ms},
        {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 GMT trailing", std::nullopt},
        {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Xyz, 06 Nov 1994 08:49:37 GMT", std::nullopt},
        {"120", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_http_date(c.text), c.ms) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Statuses, SentryStatusTest, ::testing::ValuesIn(status_cases),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

TEST_F(SentryStoreTest, NoConnectionIsLoggedWithTheQueuesErrorText) {
    tarvik::test::RefusingPort refusing;
    auto client =
        make_client([&](SentryClientSettings& s) { s.store_url = refusing.url(store_path); });
    client->send_event("[Error: F.cpp(1)] x");
    finish();

    EXPECT_EQ(client->failed_events(), 1u);
    // Without an answer from the service there is nothing to back off from, so the next event
    // would be tried at once.
    EXPECT_EQ(client->backoff_until(), 0);
    const auto lines = client_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, "Error");
    // No reply arrived, so the status in front is 0.
    EXPECT_EQ(lines[0].text.rfind("0 ", 0), 0u) << lines[0].whole;
    EXPECT_GT(lines[0].text.size(), 2u) << "the queue's error text follows the status";
}

// The rule itself at values no server needs to send, including those whose
// conversion to an integer would be undefined without the clamp.
TEST(SentryRetryAfter, ConvertsLikeAtofAndClampsToOneDay) {
    struct Case {
        std::optional<std::string> value; // nullopt: no header
        std::int64_t seconds;
    };
    // Traced with the added 0.5: "86399.5" becomes 86400, "-0.4" becomes 0.1 and then 0, "0.5"
    // becomes 1. Numbers are read as atof does, hence "0x10" as 16, and the 400 nines as infinity,
    // which the limit turns into a day. The limit works in both directions. An empty value counts
    // as a missing one and gives 60, unlike a word, which gives 0. Dates count from start_ms: ten
    // seconds later gives 10, a day and a second gives 86400.
    const Case cases[] = {
        {std::nullopt, 60},
        {std::string(), 60},
        {std::string(" 120\r\n"), 120},
        {std::string("\t 0.5"), 1},
        {std::string("-0.4"), 0},
        {std::string("0x10"), 16},
        {std::string("1e308"), 86400},
        {std::string("-1e308"), -86400},
        {std::string("-inf"), -86400},
        {std::string("infinity"), 86400},
        {std::string("NaN"), 60},
        {std::string("-nan"), 60},
        {std::string("86399.5"), 86400},
        {std::string("-86401"), -86400},
        {std::to_string(std::numeric_limits<std::int64_t>::max()), 86400},
        {std::string(400, '9'), 86400},
        {std::string(" Thu, 01 Jan 2026 00:00:10 GMT\r\n"), 10},
        {std::string("Fri, 02 Jan 2026 00:00:01 GMT"), 86400},
        {std::string("Sun, 06 Nov 1994 08:49:37 GMT"), -86400},
        {std::string("Thu, 01 Jan 2026 00:00:01 GMT"), 1},
        {std::string("Thu, 01 Jan 2026 00:00:00 GMT"), 0},
    };
    for (const Case& c : cases) {
        tarvik::net::NetResponse response;
        // The response is filled by hand, so the name is written in lower case, the form in which
        // the function looks it up. With nullopt the map stays without the entry, which is a
        // different input from an empty value.
        if (c.value)
            response.headers["retry-after"] = *c.value;
        EXPECT_EQ(sentry_retry_after_seconds(response, start_ms), c.seconds)
            << "value \"" << c.value.value_or("<none>") << "\"";
    }
}

// A chunk is aborted up to and including the last millisecond of the
// back-off (the client itself drops events through that same millisecond),
// and every chunk is kept whatever the verdict.
TEST(SentryHandlerData, AbortsThroughTheLastMillisecondAndKeepsEveryChunk) {
    struct Case {
        const char* name;
        std::int64_t backoff_from_now; // backoff_until - now
        bool aborted;
    };
    const Case cases[] = {
        {"running", 1, true},
        {"last millisecond", 0, true},
        {"just passed", -1, false},
        {"long passed", -start_ms, false}, // backoff_until still 0
    };
    for (const Case& c : cases) {
        // The handler is driven directly: the request is created but not queued, so nothing is
        // sent to its address. The state is what the handler takes the clock and the end of the
        // back-off from.
        auto state = std::make_shared<SentryTransportState>();
        state->clock = [] { return start_ms; };
        state->backoff_until.store(start_ms + c.backoff_from_now);
        SentryHandler handler(state);
        auto request = tarvik::net::NetRequest::create("http://127.0.0.1:9/store/");
        // The handler returns 0 even when it wants the transfer to end; it says so through the
        // request's abort_requested flag. Lengths are passed explicitly, and the two pieces of 5
        // bytes have to join into the 10 bytes of {"id":"a"}.
        EXPECT_EQ(handler.on_data(request.get(), "{\"id\"", 5), 0) << c.name;
        EXPECT_EQ(handler.on_data(request.get(), ":\"a\"}", 5), 0) << c.name;
        EXPECT_EQ(request->abort_requested.load(), c.aborted ? 1 : 0) << c.name;
        EXPECT_EQ(handler.reply_body(), R"({"id":"a"})") << c.name;
        EXPECT_EQ(state->backoff_until.load(), start_ms + c.backoff_from_now)
            << c.name << ": only finalize writes the back-off";
    }
}

TEST_F(SentryStoreTest, EventsAreDroppedWhileBackedOffAndPostedOneMillisecondAfter) {
    answer({429, {{"retry-after", "120"}}, ""});
    auto client = make_client();
    client->send_event("[Error: F.cpp(1)] limited");
    finish();
    ASSERT_EQ(client->backoff_until(), start_ms + 120'000);

    // From here the server would accept anything, so an event that slipped through the back-off
    // would show up as a second request and as a delivery.
    answer({200, {}, R"({"id":"abc"})"});
    clock.set(start_ms + 60'000);
    client->send_event("[Error: F.cpp(2)] during");
    // Exactly the stored end, start_ms + 120'000: the comparison includes it, so this event is
    // dropped as well.
    clock.set(start_ms + 120'000);
    client->send_event("[Error: F.cpp(3)] at the last millisecond");
    client->add_breadcrumb(crumb("info", 5, "kept while silenced", "update"));
    finish();
    EXPECT_EQ(store_requests().size(), 1u) << "dropped events make no request";

    clock.set(start_ms + 120'001);
    client->send_event("[Error: F.cpp(4)] after");
    finish();
    const auto requests = store_requests();
    ASSERT_EQ(requests.size(), 2u);
    const Json::Value body = parse_json(requests[1].body);
    EXPECT_EQ(body["message"], "F.cpp(4) after");
    // Breadcrumbs are still collected during the back-off and go out with the next event. The
    // dropped events leave no trace among them.
    EXPECT_EQ(breadcrumb_messages(body), std::vector<std::string>{"kept while silenced"});
    // Of four events one was delivered and one failed; the two that were dropped appear in neither
    // count.
    EXPECT_EQ(client->delivered_events(), 1u);
    EXPECT_EQ(client->failed_events(), 1u);
}

TEST_F(SentryStoreTest, EachRateLimitAnswerOverwritesTheBackoff) {
    auto client = make_client();
    answer({429, {{"retry-after", "120"}}, ""});
    client->send_event("[Error: F.cpp(1)] first");
    finish();
    ASSERT_EQ(client->backoff_until(), start_ms + 120'000);

    // Past the first deadline, a shorter one replaces it.
    clock.set(start_ms + 200'000);
    // The clock had to pass start_ms + 120'000 first, or the second event would be dropped and
    // bring no answer. The new end counts from the moment of this reply: 200'000 + 2 * 1000 =
    // 202'000 after the start.
    answer({503, {{"retry-after", "2"}}, ""});
    client->send_event("[Error: F.cpp(2)] second");
    finish();
    EXPECT_EQ(client->backoff_until(), start_ms + 202'000);
}

// Two transfers at once: a reply still arriving when another reply starts a
// back-off is aborted.
class SentryParallelTest : public SentryStoreTest {
protected:
    // More than one transfer is essential: with a single one, the limited event would wait behind
    // the slow one, which is itself held until the limit has been seen.
    SentryParallelTest() : SentryStoreTest(4) {}
};

// Opens once and stays open, so a wait() that begins after open() returns at once. The flag is
// changed and read under the lock, so no wake-up is lost between the check and the sleep.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> guard(lock_);
        open_ = true;
        changed_.notify_all();
    }
    // False when the gate stayed shut for the whole safety limit.
    bool wait() {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(30), [this] { return open_; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
};

TEST_F(SentryParallelTest, ReplyArrivingDuringBackoffIsAborted) {
    // The gates are shared because the server's function keeps its own copies of the pointers; the
    // server belongs to the fixture and outlives the locals of this test.
    auto slow_arrived = std::make_shared<Gate>();
    auto release_slow = std::make_shared<Gate>();
    // Whatever happens below, the server thread is not left waiting.
    struct Opener {
        // An ASSERT that fails leaves the function early; the destructor then still opens the
        // gate. Opening it a second time after a normal run does no harm.
        std::shared_ptr<Gate> gate;
        ~Opener() { gate->open(); }
    } opener{release_slow};

    // Both events are posted to /slow and answered here, told apart by the message text in the
    // body.
    server.set_fallback([=](const HttpRequestRecord& record) {
        HttpResponseScript script;
        if (record.body.find("slow event") != std::string::npos) {
            slow_arrived->open();
            release_slow->wait();
            script.status = 200;
            script.body = R"({"id":"abcdefgh"})";
            // The 17 bytes of the body go out in nine pieces with pauses between them, so that the
            // client's handler is called while the reply is still incomplete and can ask for the
            // abort.
            script.chunk_size = 2;
            script.chunk_delay = std::chrono::milliseconds(50);
        } else {
            script.status = 429;
            script.headers = {{"retry-after", "120"}};
        }
        return script;
    });
    auto client = make_client([&](SentryClientSettings& s) { s.store_url = server.url("/slow"); });

    client->send_event("[Error: F.cpp(1)] slow event");
    // The slow event must have reached the server before the second one is sent. Were the limit to
    // arrive first, the client would drop the slow event and there would be no reply to abort.
    ASSERT_TRUE(slow_arrived->wait());
    client->send_event("[Error: F.cpp(2)] limited event");
    // finish() cannot be used here, since it would wait for the slow request, which is still held
    // at the gate. Polling ends after 30'000 rounds of at least a millisecond. The check that
    // follows needs the client to store the back-off before it counts the failure.
    for (int i = 0; i < 30'000 && client->failed_events() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(client->backoff_until(), start_ms + 120'000);

    release_slow->open();
    finish();
    EXPECT_EQ(client->delivered_events(), 0u) << "the success reply was not taken";
    // The limited event and the aborted one: a reply cut off by the back-off counts as a failure
    // even though its status was 200.
    EXPECT_EQ(client->failed_events(), 2u);
    const auto lines = client_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, rate_line(429, 120));
    EXPECT_EQ(lines[1].level, "Error");
    // The status that had arrived, then the queue's text for the abort.
    EXPECT_EQ(lines[1].text.rfind("200 ", 0), 0u) << lines[1].whole;
    EXPECT_GT(lines[1].text.size(), 4u) << lines[1].whole;
}

} // namespace
} // namespace tarvik::sentry_test
