// The store request as the service receives it, and how the client judges
// the service's answers: replies, statuses, "retry-after" and the back-off.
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

std::size_t header_index(const HttpRequestRecord& record, const std::string& name) {
    for (std::size_t i = 0; i < record.headers.size(); ++i)
        if (record.headers[i].first == name)
            return i;
    return record.headers.size();
}

SentryBreadcrumb crumb(std::string level, std::int64_t timestamp, std::string message,
                       std::string category) {
    SentryBreadcrumb b;
    b.level = std::move(level);
    b.timestamp = timestamp;
    b.message = std::move(message);
    b.category = std::move(category);
    return b;
}

Json::Value crumb_json(const char* level, int timestamp, const char* message,
                       const char* category) {
    Json::Value b(Json::objectValue);
    b["category"] = category;
    b["level"] = level;
    b["message"] = message;
    b["timestamp"] = timestamp;
    b["type"] = "default";
    return b;
}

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
    client->add_breadcrumb(crumb("info", 100, "first", "update"));
    client->add_breadcrumb(crumb("error", 101, "second", "network"));
    const std::int64_t before = system_seconds();
    client->send_event("[Error: 2026-01-02 03:04:05.1234567: Updater.cpp(42)] disk full");
    client->send_event("[Error: Updater.cpp(43)] still full");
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
    const std::int64_t timestamp = body["timestamp"].asInt64();
    EXPECT_GE(timestamp, before);
    EXPECT_LE(timestamp, after);

    Json::Value expected(Json::objectValue);
    expected["breadcrumbs"]["values"].append(crumb_json("info", 100, "first", "update"));
    expected["breadcrumbs"]["values"].append(crumb_json("error", 101, "second", "network"));
    expected["culprit"] = "Updater.cpp(42)";
    expected["event_id"] = id;
    expected["extra"]["channel"] = "beta";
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
    std::size_t last = 0;
    for (const char* name :
         {"\"breadcrumbs\"", "\"culprit\"", "\"event_id\"", "\"extra\"", "\"message\"",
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
    EXPECT_EQ(second["breadcrumbs"], body["breadcrumbs"]);
    EXPECT_EQ(client->delivered_events(), 2u);
    EXPECT_TRUE(client_lines().empty());
}

TEST_F(SentryStoreTest, EventBeforeAnyBreadcrumbHasNoBreadcrumbsMember) {
    auto client = make_client();
    client->send_event("[Error: F.cpp(1)] x");
    finish();
    const auto requests = store_requests();
    ASSERT_EQ(requests.size(), 1u);
    const Json::Value body = parse_json(requests[0].body);
    EXPECT_FALSE(body.isMember("breadcrumbs"));
    EXPECT_FALSE(body.isMember("extra"));
    EXPECT_EQ(body["tags"], Json::Value(Json::arrayValue));
    EXPECT_EQ(body["release"], "");
    EXPECT_EQ(body["platform"], "");
}

// -- Replies to a stored event ----------------------------------------------

struct ExpectedLine {
    const char* level;
    std::string text;
    bool prefix_only = false; // the reader's own wording follows
};

struct ReplyCase {
    const char* name;
    std::string body;
    bool usable;
    std::vector<ExpectedLine> lines;
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

class SentryReplyTest : public SentryStoreTest, public ::testing::WithParamInterface<ReplyCase> {};

const std::string root = "Deserializing account response";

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
    answer({200, {{"Content-Type", "application/json"}}, c.body});
    auto client = make_client();
    client->send_event("[Error: F.cpp(1)] x");
    finish();

    EXPECT_EQ(client->delivered_events(), c.usable ? 1u : 0u);
    EXPECT_EQ(client->failed_events(), c.usable ? 0u : 1u);
    EXPECT_EQ(client->backoff_until(), 0);
    const auto lines = client_lines();
    const bool reader_wording = std::any_of(c.lines.begin(), c.lines.end(),
                                            [](const ExpectedLine& l) { return l.prefix_only; });
    if (reader_wording) {
        // The reader decides how many lines its syntax error takes.
        ASSERT_GE(lines.size(), c.lines.size());
    } else {
        ASSERT_EQ(lines.size(), c.lines.size());
    }
    if (!c.usable) {
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().text, "Deserialization failed");
        EXPECT_EQ(lines.back().level, "Error");
    }
    for (std::size_t i = 0; i < c.lines.size() && i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].level, c.lines[i].level) << lines[i].whole;
        if (c.lines[i].prefix_only) {
            EXPECT_EQ(lines[i].text.rfind(c.lines[i].text, 0), 0u) << lines[i].whole;
            EXPECT_GT(lines[i].text.size(), c.lines[i].text.size()) << lines[i].whole;
        } else {
            EXPECT_EQ(lines[i].text, c.lines[i].text) << lines[i].whole;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, SentryReplyTest, ::testing::ValuesIn(reply_cases),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

// -- Statuses and the back-off ----------------------------------------------

struct StatusCase {
    const char* name;
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::int64_t> backoff_seconds; // nullopt: the back-off stays 0
    const char* level;
    std::string text;
};

void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

class SentryStatusTest : public SentryStoreTest,
                         public ::testing::WithParamInterface<StatusCase> {};

std::string rate_line(int status, std::int64_t seconds) {
    return "Rate limiting activated (" + std::to_string(status) + "). Instructed to back off for " +
           std::to_string(seconds) + " seconds.";
}

const StatusCase status_cases[] = {
    {"PayloadTooLarge", 413, {}, std::nullopt, "Error", "Payload too large response."},
    {"RetryAfter120", 429, {{"retry-after", "120"}}, 120, "Info", rate_line(429, 120)},
    {"CapitalisedNameIsNotFound", 503, {{"Retry-After", "120"}}, 60, "Info", rate_line(503, 60)},
    {"UpperCaseNameIsNotFound", 429, {{"RETRY-AFTER", "5"}}, 60, "Info", rate_line(429, 60)},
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

TEST_P(SentryStatusTest, JudgesTheStatus) {
    const StatusCase& c = GetParam();
    answer({c.status, c.headers, R"({"id":"abc"})"});
    auto client = make_client();
    client->send_event("[Error: F.cpp(1)] x");
    finish();

    EXPECT_EQ(client->delivered_events(), 0u);
    EXPECT_EQ(client->failed_events(), 1u);
    EXPECT_EQ(store_requests().size(), 1u) << "an event is never sent twice";
    const std::int64_t expected_backoff =
        c.backoff_seconds ? start_ms + *c.backoff_seconds * 1000 : 0;
    EXPECT_EQ(client->backoff_until(), expected_backoff);
    const auto lines = client_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, c.level);
    EXPECT_EQ(lines[0].text, c.text);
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
    EXPECT_EQ(client->backoff_until(), 0);
    const auto lines = client_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, "Error");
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
    };
    for (const Case& c : cases) {
        tarvik::net::NetResponse response;
        if (c.value)
            response.headers["retry-after"] = *c.value;
        EXPECT_EQ(sentry_retry_after_seconds(response), c.seconds)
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
        auto state = std::make_shared<SentryTransportState>();
        state->clock = [] { return start_ms; };
        state->backoff_until.store(start_ms + c.backoff_from_now);
        SentryHandler handler(state);
        auto request = tarvik::net::NetRequest::create("http://127.0.0.1:9/store/");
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

    answer({200, {}, R"({"id":"abc"})"});
    clock.set(start_ms + 60'000);
    client->send_event("[Error: F.cpp(2)] during");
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
    EXPECT_EQ(breadcrumb_messages(body), std::vector<std::string>{"kept while silenced"});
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
    answer({503, {{"retry-after", "2"}}, ""});
    client->send_event("[Error: F.cpp(2)] second");
    finish();
    EXPECT_EQ(client->backoff_until(), start_ms + 202'000);
}

// Two transfers at once: a reply still arriving when another reply starts a
// back-off is aborted.
class SentryParallelTest : public SentryStoreTest {
protected:
    SentryParallelTest() : SentryStoreTest(4) {}
};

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
    auto slow_arrived = std::make_shared<Gate>();
    auto release_slow = std::make_shared<Gate>();
    // Whatever happens below, the server thread is not left waiting.
    struct Opener {
        std::shared_ptr<Gate> gate;
        ~Opener() { gate->open(); }
    } opener{release_slow};

    server.set_fallback([=](const HttpRequestRecord& record) {
        HttpResponseScript script;
        if (record.body.find("slow event") != std::string::npos) {
            slow_arrived->open();
            release_slow->wait();
            script.status = 200;
            script.body = R"({"id":"abcdefgh"})";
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
    ASSERT_TRUE(slow_arrived->wait());
    client->send_event("[Error: F.cpp(2)] limited event");
    for (int i = 0; i < 30'000 && client->failed_events() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(client->backoff_until(), start_ms + 120'000);

    release_slow->open();
    finish();
    EXPECT_EQ(client->delivered_events(), 0u) << "the success reply was not taken";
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
