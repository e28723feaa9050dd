// The client: masking, culprit and message, the enabled flag, installation in
// the slot, and logging from several threads while events go out.
#include "sentry_test_support.h"

#include "logging/Log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace tarvik::sentry_test {
namespace {

using tarvik::test::HttpRequestRecord;

// A client whose queue is never used: for what needs no transfer.
std::shared_ptr<SentryClient> offline_client(std::vector<std::string> masked_texts) {
    // Static, because the settings take only the queue's address and the returned client lives on
    // after this function. All offline clients share it.
    static tarvik::net::NetQueue unused_queue;
    SentryClientSettings settings;
    // The client is never asked to send, but create() still checks the URL and the key, so both
    // must be well formed.
    settings.store_url = "http://127.0.0.1:9/unused";
    settings.key = test_key;
    settings.queue = &unused_queue;
    settings.masked_texts = std::move(masked_texts);
    return SentryClient::create(std::move(settings));
}

TEST(SentryMask, ReplacesEveryOccurrenceOfEachEntryInOrder) {
    struct Case {
        std::vector<std::string> entries;
        std::string text;
        std::string masked;
    };
    // Entries are applied one after the other, each over the whole text from left to right. In
    // "aaaaa" the entry "aa" matches at 0 and 2 and leaves one letter, giving six dots and an a.
    // With "ab" and "..c", "abc" first becomes "...c"; the second entry then matches from index 1
    // and leaves "....". After a replacement the search goes on behind the inserted dots, which is
    // why "." ends at "a...b".
    const Case cases[] = {
        {{"X"}, "aXbX", "a...b..."},
        {{"secret"}, "no match here", "no match here"},
        {{""}, "empty entries mask nothing", "empty entries mask nothing"},
        {{"", "ann"}, "C:/Users/ann/x ann", "C:/Users/.../x ..."},
        {{"aa"}, "aaaaa", "......a"},
        // A later entry sees what the earlier ones produced.
        {{"ab", "..c"}, "abc", "...."},
        // An entry found inside the inserted dots does not match forever.
        {{"."}, "a.b", "a...b"},
        {{"hunter2", "ann"}, "", ""},
    };
    for (const Case& c : cases) {
        auto client = offline_client(c.entries);
        // create() returns null when it refuses the settings, so the pointer is checked before it
        // is used.
        ASSERT_TRUE(client);
        EXPECT_EQ(client->mask_text(c.text), c.masked) << c.text;
    }
}

// Masking happens when a breadcrumb is added, with the list in force at that moment. The first one
// loses "hunter2" and keeps "retry", even after the list changes. set_masked_texts replaces the
// list instead of extending it, so the second breadcrumb keeps "hunter2" and loses "retry".
TEST(SentryMask, AppliesToKeptBreadcrumbs) {
    auto client = offline_client({"hunter2"});
    SentryBreadcrumb b;
    b.message = "login hunter2 retry hunter2";
    client->add_breadcrumb(b);
    client->set_masked_texts({"retry"});
    client->add_breadcrumb(b);
    const SentryEvent kept = client->event_template();
    const auto& values = kept.breadcrumbs.at("values");
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].message, "login ... retry ...");
    EXPECT_EQ(values[1].message, "login hunter2 ... hunter2");
}

TEST(SentryClientCreate, RefusesSettingsThatCannotWorkSafely) {
    // Declared ahead of the clients made in the loop, so it outlives each of them; the settings
    // carry only a pointer to it.
    tarvik::net::NetQueue queue;
    struct Case {
        const char* name;
        std::string url;
        std::string key;
        bool with_queue;
        SentryClientError error;
    };
    // The scheme is accepted in either case but must be http or https and be followed by
    // something. In the key a line end would begin another header and a comma another field, so
    // such keys are refused as a whole instead of being cut or escaped.
    const Case cases[] = {
        {"valid", "https://errors.example/api/7/store/", test_key, true, SentryClientError::NONE},
        {"upper-case scheme", "HTTP://127.0.0.1/store", "ABCdef0123", true,
         SentryClientError::NONE},
        {"no queue", "https://errors.example/", test_key, false, SentryClientError::NO_QUEUE},
        {"empty url", "", test_key, true, SentryClientError::INVALID_STORE_URL},
        {"other scheme", "ftp://errors.example/", test_key, true,
         SentryClientError::INVALID_STORE_URL},
        {"scheme only", "https://", test_key, true, SentryClientError::INVALID_STORE_URL},
        {"blank in url", "https://errors.example/a b", test_key, true,
         SentryClientError::INVALID_STORE_URL},
        {"line end in url", "https://errors.example/\r\nHost: x", test_key, true,
         SentryClientError::INVALID_STORE_URL},
        {"empty key", "https://errors.example/", "", true, SentryClientError::INVALID_KEY},
        {"header in key", "https://errors.example/", "abc\r\nX-Other: 1", true,
         SentryClientError::INVALID_KEY},
        {"field in key", "https://errors.example/", "abc, sentry_secret=1", true,
         SentryClientError::INVALID_KEY},
        {"blank in key", "https://errors.example/", "abc def", true,
         SentryClientError::INVALID_KEY},
    };
    for (const Case& c : cases) {
        SentryClientSettings settings;
        settings.store_url = c.url;
        settings.key = c.key;
        settings.queue = c.with_queue ? &queue : nullptr;
        // Starts as an error value, so the valid cases also prove that create() writes NONE on
        // success and does not just leave the variable alone.
        SentryClientError error = SentryClientError::INVALID_KEY;
        auto client = SentryClient::create(std::move(settings), &error);
        EXPECT_EQ(error, c.error) << c.name;
        // A client comes back exactly when the error is NONE; a refusal gives null and the reason.
        EXPECT_EQ(client != nullptr, c.error == SentryClientError::NONE) << c.name;
    }
}

// -- Culprit and message ----------------------------------------------------

struct TextCase {
    // Also becomes the last part of the generated test's name, so it must be unique among the
    // cases and consist of letters and digits.
    const char* name;
    std::string text;
    std::vector<std::string> masked;
    std::string culprit;
    std::string message;
};

// googletest finds this by argument-dependent lookup. Without it a failing case would be shown as
// the raw bytes of the struct.
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class SentryEventTextTest : public SentryStoreTest,
                            public ::testing::WithParamInterface<TextCase> {};

// The prefix ends at the first "]", and the culprit is what follows the last ": " before it. The
// colons inside the time have no blank after them, so they do not count. The message is the
// culprit plus the text behind the bracket. If no separator is found the culprit is empty and only
// " words" remains; if no words follow the bracket, the whole text is kept, as in PrefixOnly.
const TextCase text_cases[] = {
    {"LogLine",
     "[Error: 2026-01-02 03:04:05.1234567: Updater.cpp(42)] disk full",
     {},
     "Updater.cpp(42)",
     "Updater.cpp(42) disk full"},
    {"EventOnly",
     "[Exception: Updater.cpp(42)] boom",
     {},
     "Updater.cpp(42)",
     "Updater.cpp(42) boom"},
    {"WordsKeepTheirBrackets",
     "[Error: a.cpp(1)] value [3]: x] y",
     {},
     "a.cpp(1)",
     "a.cpp(1) value [3]: x] y"},
    {"NoBracket", "plain words: here", {}, "", "plain words: here"},
    {"NoSeparatorBeforeBracket", "[Error a.cpp(1)] words", {}, "", " words"},
    {"NothingBetweenSeparatorAndBracket", "[Error: ] words", {}, "", " words"},
    {"PrefixOnly", "[Error: a.cpp(1)] ", {}, "a.cpp(1)", "[Error: a.cpp(1)] "},
    {"BracketAtTheEnd", "[Error: a.cpp(1)]", {}, "a.cpp(1)", "[Error: a.cpp(1)]"},
    {"MaskedWords",
     "[Error: 2026-01-02 03:04:05.1234567: Login.cpp(7)] token hunter2 for ann",
     {"hunter2", "ann"},
     "Login.cpp(7)",
     "Login.cpp(7) token ... for ..."},
    // The culprit is the statement's location as logged, cut before masking.
    {"CulpritFromUnmaskedText",
     "[Error: Login.cpp(7)] Login failed",
     {"Login"},
     "Login.cpp(7)",
     "Login.cpp(7) ... failed"},
    {"MaskedWithoutBracket", "user ann failed", {"ann"}, "", "user ... failed"},
};

TEST_P(SentryEventTextTest, CulpritAndMessageComeFromTheText) {
    const TextCase& c = GetParam();
    auto client = make_client([&](SentryClientSettings& s) { s.masked_texts = c.masked; });
    client->send_event(c.text);
    // Events go out through a queue, so finish() comes between sending and looking at the
    // requests; the other tests here keep the same order.
    finish();
    const auto requests = store_requests();
    ASSERT_EQ(requests.size(), 1u);
    const Json::Value body = parse_json(requests[0].body);
    EXPECT_EQ(body["culprit"], c.culprit);
    EXPECT_EQ(body["message"], c.message);
}

INSTANTIATE_TEST_SUITE_P(Texts, SentryEventTextTest, ::testing::ValuesIn(text_cases),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

// -- Through the log statements ---------------------------------------------

bool ends_with(const std::string& text, const std::string& tail) {
    // The size check must come first: with a tail longer than the text the subtraction would wrap
    // to a huge position, and compare would throw std::out_of_range.
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(SentryStoreTest, LogStatementsReachTheInstalledClient) {
    auto client = make_client([](SentryClientSettings& s) { s.masked_texts = {"hunter2"}; });
    ScopedSentryClient installed(client);
    LOG_BREADCRUMB(INFO, UPDATE) << "moving hunter2 aside";
    LOG_LINE(INFO) << "a plain line is no breadcrumb";
    // Must stay directly above the event statement, since the culprit expected below contains that
    // statement's line number.
    const int event_line = __LINE__ + 1;
    LOG_EVENT_LINE(ERROR) << "move failed with " << 5;
    // Empties the slot, so later log statements no longer reach this client. The event already
    // handed over is still delivered, as the single request below shows.
    installed.reset();
    finish();

    const auto requests = store_requests();
    ASSERT_EQ(requests.size(), 1u);
    const Json::Value body = parse_json(requests[0].body);
    const std::string culprit = "sentry_client_tests.cpp(" + std::to_string(event_line) + ")";
    EXPECT_EQ(body["culprit"], culprit);
    EXPECT_EQ(body["message"], culprit + " move failed with 5");

    // Only the first breadcrumb is examined and no count is expected, because the network queue
    // can log breadcrumbs of its own while the client is installed.
    const Json::Value& first = body["breadcrumbs"]["values"][0];
    EXPECT_EQ(first["category"], "update");
    EXPECT_EQ(first["level"], "info");
    EXPECT_EQ(first["type"], "default");
    const std::string message = first["message"].asString();
    // rfind with position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(message.rfind("[Info: ", 0), 0u) << message;
    EXPECT_TRUE(ends_with(message, "] moving ... aside")) << message;
    for (const std::string& m : breadcrumb_messages(body))
        EXPECT_EQ(m.find("plain line"), std::string::npos);
    EXPECT_EQ(current_sentry_client::get(), nullptr);
}

// While the client is off, breadcrumbs are collected but events are dropped, not saved up. After
// set_enabled(true) just one request arrives, for the event logged afterwards, and it carries the
// breadcrumb from the time before.
TEST_F(SentryStoreTest, DisabledClientKeepsBreadcrumbsAndSendsNothing) {
    auto client = make_client([](SentryClientSettings& s) { s.enabled = false; });
    ScopedSentryClient installed(client);
    LOG_BREADCRUMB(WARNING, NETWORK) << "collected while off";
    LOG_EVENT_LINE(ERROR) << "not sent";
    LOG_EVENT(ERROR) << "not sent either";
    // Called while the client is still off, so that an event sent by mistake would have arrived
    // before the check.
    finish();
    EXPECT_TRUE(store_requests().empty());

    client->set_enabled(true);
    LOG_EVENT(ERROR) << "sent now";
    installed.reset();
    finish();
    const auto requests = store_requests();
    ASSERT_EQ(requests.size(), 1u);
    const Json::Value body = parse_json(requests[0].body);
    EXPECT_TRUE(ends_with(body["message"].asString(), ") sent now")) << body["message"].asString();
    const auto messages = breadcrumb_messages(body);
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(ends_with(messages[0], "] collected while off")) << messages[0];
    EXPECT_EQ(body["breadcrumbs"]["values"][0]["level"], "warning");
}

// From the statement to the document: the level by the service's names
// and the time the log line shows, to the microsecond.
TEST_F(SentryStoreTest, StatementsGiveTheirLevelAndTimeToTheDocument) {
    auto client = make_client();
    ScopedSentryClient installed(client);
    LOG_BREADCRUMB(EXCEPTION, UPDATE) << "an exception-level step";
    LOG_EVENT_LINE(WARNING) << "a warning event";
    installed.reset();
    finish();

    const auto requests = store_requests();
    ASSERT_EQ(requests.size(), 1u);
    const Json::Value body = parse_json(requests[0].body);
    EXPECT_EQ(body["level"], "warning");
    const Json::Value& crumb = body["breadcrumbs"]["values"][0];
    EXPECT_EQ(crumb["level"], "error") << "the service knows no exception level";
    // "[Level: 2026-01-02 03:04:05.1234567: File.cpp(12)] ...": the text
    // keeps its own level name and shows the time the number carries.
    const auto time_in = [](const std::string& line) {
        // Skips the level by going to the first ": ", then the 11 characters of "2026-01-02 ". The
        // 15 taken after that end at the sixth decimal, so the seventh digit of the logged time is
        // left out.
        const std::size_t start = line.find(": ") + 2;
        return line.substr(start + 11, 15); // "03:04:05.123456"
    };
    const auto time_of = [](double seconds) {
        // Rounds instead of truncating: near 1.7 billion seconds neighbouring doubles lie about
        // 0.24 microseconds apart, so a truncated product could come out one microsecond too low.
        const auto us = static_cast<long long>(std::llround(seconds * 1e6));
        // Removes the whole days since the epoch and leaves the time of day in UTC, so the
        // comparison holds only if the log text shows UTC as well.
        const long long in_day = us % 86'400'000'000LL;
        char text[32];
        // For 11045123456 microseconds this gives 3 hours, 184 % 60 = 4 minutes, 11045 % 60 = 5
        // seconds and a rest of 123456, printed as "03:04:05.123456".
        std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%06lld", in_day / 3'600'000'000LL,
                      in_day / 60'000'000 % 60, in_day / 1'000'000 % 60, in_day % 1'000'000);
        return std::string(text);
    };
    const std::string crumb_text = crumb["message"].asString();
    EXPECT_EQ(crumb_text.rfind("[INVALID: ", 0), 0u) << crumb_text;
    EXPECT_EQ(time_in(crumb_text), time_of(crumb["timestamp"].asDouble())) << crumb_text;
    const auto ours = recorder.lines_from("sentry_client_tests.cpp");
    // Both statements above also produced a log line; the event's is the second. The count must be
    // right before ours[1] is read.
    ASSERT_EQ(ours.size(), 2u);
    EXPECT_EQ(time_in(ours[1].whole), time_of(body["timestamp"].asDouble())) << ours[1].whole;
}

TEST_F(SentryStoreTest, RemovedClientDropsEventsOfStatementsStillHoldingIt) {
    auto client = make_client();
    ScopedSentryClient installed(client);
    // Stands for a log statement that fetched the client just before it was removed and uses it
    // only afterwards. The shared pointer keeps the object alive for it.
    std::shared_ptr<SentryClientInterface> held = current_sentry_client::get();
    ASSERT_EQ(held.get(), static_cast<SentryClientInterface*>(client.get()));
    installed.reset();
    EXPECT_EQ(current_sentry_client::get(), nullptr);

    LOG_EVENT_LINE(ERROR) << "nobody is installed";
    // Called directly on the held client, past the empty slot, so it is the client itself that has
    // to drop the event.
    held->send_event("[Error: F.cpp(1)] late", SentryEventOrigin{});
    held->add_breadcrumb(SentryBreadcrumb{});
    finish();
    EXPECT_TRUE(store_requests().empty());
    // The count is exact because the slot was emptied before anything was logged, so the
    // breadcrumb added by hand is the only one.
    EXPECT_EQ(client->event_template().breadcrumbs.at("values").size(), 1u)
        << "history is still kept";
}

TEST_F(SentryStoreTest, ScopedClientLeavesAnotherInstallationAlone) {
    auto first = make_client();
    auto second = make_client();
    ScopedSentryClient installed(first);
    current_sentry_client::set(second);
    // reset() clears the slot only if it still holds the client this object installed. Here second
    // has taken its place, so it must stay.
    installed.reset();
    EXPECT_EQ(current_sentry_client::get().get(),
              static_cast<SentryClientInterface*>(second.get()));
    // The slot is shared by the whole process and no scoped object owns second, so it has to be
    // cleared by hand, or later tests would log into it.
    current_sentry_client::set(nullptr);
}

// -- Several threads logging while events go out ------------------------------

class SentryConcurrencyTest : public SentryStoreTest {
protected:
    SentryConcurrencyTest() : SentryStoreTest(8) {}

    // The client's breadcrumbs sorted by source. Each one is counted once, so total equals the
    // sizes in numbers plus queue_crumbs plus others.
    struct Kept {
        std::map<int, std::vector<int>> numbers; // per thread, oldest first
        std::size_t queue_crumbs = 0;            // the network queue's own
        std::size_t others = 0;                  // anything else: must stay 0
        std::size_t total = 0;
    };

    // Runs `threads` loggers of `crumbs` breadcrumbs each, an event after
    // every `every`-th, with the client installed; then sorts out what the
    // client kept.
    Kept log_from_threads(const std::shared_ptr<SentryClient>& client, int threads, int crumbs,
                          int every) {
        {
            // The inner block sets the order: the threads are joined, then the client is removed
            // from the slot, and only then finish() runs.
            ScopedSentryClient installed(client);
            std::vector<std::thread> loggers;
            for (int t = 0; t < threads; ++t) {
                // Captured by value, because t goes on changing in the loop while the threads are
                // already running.
                loggers.emplace_back([t, crumbs, every] {
                    for (int i = 0; i < crumbs; ++i) {
                        LOG_BREADCRUMB(INFO, TEST) << "thread " << t << " crumb " << i;
                        // With 40 breadcrumbs and every = 20 this holds at i = 19 and i = 39, so
                        // each thread sends two events.
                        if ((i + 1) % every == 0)
                            LOG_EVENT_LINE(ERROR) << "thread " << t << " event " << i;
                    }
                });
            }
            // Each thread must be joined before the vector is destroyed, since destroying a
            // joinable std::thread ends the program.
            for (std::thread& logger : loggers)
                logger.join();
        }
        finish();

        Kept kept;
        const SentryEvent event = client->event_template();
        const auto values = event.breadcrumbs.find("values");
        // With no breadcrumbs at all the key may be missing; the result is then all zeros.
        if (values == event.breadcrumbs.end())
            return kept;
        kept.total = values->second.size();
        for (const SentryBreadcrumb& b : values->second) {
            // Starts behind the log prefix, whose time and line number would otherwise get in the
            // way of the scan. The npos check has to come before at is added to the pointer, and
            // both numbers must be read for the breadcrumb to count as a logger's.
            const std::size_t at = b.message.find("] thread ");
            int t = -1;
            int i = -1;
            if (at != std::string::npos &&
                std::sscanf(b.message.c_str() + at, "] thread %d crumb %d", &t, &i) == 2)
                kept.numbers[t].push_back(i);
            else if (b.message.find("] NetQueue: ") != std::string::npos)
                ++kept.queue_crumbs;
            else
                ++kept.others;
        }
        return kept;
    }

    void expect_every_event_posted(std::size_t events) {
        const auto requests = store_requests();
        EXPECT_EQ(requests.size(), events);
        for (const HttpRequestRecord& request : requests) {
            const Json::Value body = parse_json(request.body);
            // The cap holds for what is posted as well, not just for the history that remains in
            // the client.
            EXPECT_LE(body["breadcrumbs"]["values"].size(), 300u);
            EXPECT_TRUE(is_event_id(body["event_id"].asString()));
        }
    }
};

TEST_F(SentryConcurrencyTest, BelowTheCapNoBreadcrumbIsLost) {
    auto client = make_client();
    // 4 threads with 40 breadcrumbs make 160, which leaves 140 places under the cap of 300 for the
    // queue's own. Two events per thread give the 8 expected below.
    const Kept kept = log_from_threads(client, 4, 40, 20);
    ASSERT_EQ(kept.numbers.size(), 4u);
    for (const auto& [thread, numbers] : kept.numbers) {
        ASSERT_EQ(numbers.size(), 40u) << "thread " << thread;
        // Only the order within a thread is fixed; how the threads interleave is left open.
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(numbers[static_cast<std::size_t>(i)], i) << "thread " << thread;
    }
    EXPECT_EQ(kept.others, 0u);
    expect_every_event_posted(8);
    EXPECT_EQ(client->delivered_events(), 8u);
}

TEST_F(SentryConcurrencyTest, AboveTheCapTheLatest300AreKept) {
    auto client = make_client();
    // 800 breadcrumbs compete for 300 places, so at least 500 must go. Each thread sends 200 / 50
    // = 4 events, 16 in all.
    const Kept kept = log_from_threads(client, 4, 200, 50);
    EXPECT_EQ(kept.total, 300u);
    EXPECT_EQ(kept.others, 0u);
    ASSERT_FALSE(kept.numbers.empty());
    std::size_t mine = 0;
    for (const auto& [thread, numbers] : kept.numbers) {
        // Whatever was dropped is the oldest: a thread whose breadcrumbs are
        // still there keeps an unbroken run ending with its last one. (A
        // thread that finished early may have lost all of its own.)
        ASSERT_FALSE(numbers.empty());
        // Counting starts at 0, so the last of 200 breadcrumbs is number 199.
        EXPECT_EQ(numbers.back(), 199) << "thread " << thread;
        for (std::size_t k = 1; k < numbers.size(); ++k)
            EXPECT_EQ(numbers[k], numbers[k - 1] + 1) << "thread " << thread;
        mine += numbers.size();
    }
    // Accounts for every kept place: what the loggers did not fill must belong to the queue.
    EXPECT_EQ(mine + kept.queue_crumbs, 300u);
    expect_every_event_posted(16);
    // Dropping old breadcrumbs must not cost any events, so the client's own count has to match
    // the requests received.
    EXPECT_EQ(client->delivered_events(), 16u);
}

} // namespace
} // namespace tarvik::sentry_test
