// What leaves the machine in an event: the user's home folder written as
// "~" (or %USERPROFILE%), no query strings or user information in the
// breadcrumbs; how much of the service's reply a client takes in; and the
// hand-over of events to a caller that keeps them.
#include "sentry_test_support.h"

#include "logging/Log.h"
#include "net/NetRequest.h"
#include "net_test_support.h"
#include "reply_bombs.h"
#include "scoped_env.h"

#include <iostream>
#include <string>
#include <vector>

namespace tarvik::sentry_test {
namespace {

using tarvik::test::HttpResponseScript;

TEST(HideHomeFolder, WritesTheFolderAndPathsBelowItOnly) {
    struct Case {
        SentryHomeFolder home;
        std::string text;
        std::string shown;
    };
    const SentryHomeFolder posix{"/home/al", "~"};
    const SentryHomeFolder windows{"C:\\Users\\Al", "%USERPROFILE%"};
    const Case cases[] = {
        {posix, "moved /home/al/Games/launcher to /home/al/Games/launcher.backup",
         "moved ~/Games/launcher to ~/Games/launcher.backup"},
        {posix, "home is /home/al", "home is ~"},
        {posix, "\"/home/al/x\": gone", "\"~/x\": gone"},
        // Not the folder: a longer name, or the same words deeper down.
        {posix, "/home/alice/x and /mnt/home/al/x and /home/al.old",
         "/home/alice/x and "
         "/mnt/home/al/x and "
         "/home/al.old"},
        {{"/home/al/", "~"}, "/home/al/x", "~/x"},
        // A root stands for every path: nothing is replaced.
        {{"/", "~"}, "/etc/passwd", "/etc/passwd"},
        {{"C:\\", "%USERPROFILE%"}, "C:\\Games\\x", "C:\\Games\\x"},
        {{"", "~"}, "/home/al/x", "/home/al/x"},
        // Windows compares names without regard to case, and takes either
        // slash.
        {windows, "C:\\Users\\Al\\AppData\\Roaming\\.velmora_caverns\\updateLog.txt",
         "%USERPROFILE%\\AppData\\Roaming\\.velmora_caverns\\updateLog.txt"},
        {windows, "c:\\users\\al\\Games and C:/Users/AL/Games",
         "%USERPROFILE%\\Games and "
         "%USERPROFILE%/Games"},
        {windows, "C:\\Users\\Alan\\Games", "C:\\Users\\Alan\\Games"},
        // A POSIX folder is compared byte for byte.
        {{"/home/Al", "~"}, "/home/al/x", "/home/al/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hide_home_folder(c.text, c.home), c.shown) << c.text;
}

// Each platform reads its own variable; the other one is ignored.
TEST(HideHomeFolder, TheCurrentUsersFolderComesFromTheEnvironment) {
    tarvik::test::scoped_env home("HOME", "/home/env-user");
    tarvik::test::scoped_env profile("USERPROFILE", "C:\\Users\\env-user");
    const SentryHomeFolder folder = sentry_home_folder();
    if (folder.written_as == "~")
        EXPECT_EQ(folder.path, "/home/env-user");
    else
        EXPECT_EQ(folder.path, "C:\\Users\\env-user");
    tarvik::test::scoped_env root("HOME", "/");
    tarvik::test::scoped_env drive("USERPROFILE", "C:\\");
    EXPECT_EQ(sentry_home_folder().path, "");
}

// The home folder is hidden in the event and its breadcrumbs; the local log
// keeps the full paths; a failed request's breadcrumbs name no query string
// and no user information.
TEST_F(SentryStoreTest, EventsCarryNoHomeFolderQueryOrUserInformation) {
    auto client = make_client([](SentryClientSettings& s) {
        s.home_folder = {"/home/alice", "~"};
    });
    ScopedSentryClient installed(client);
    LOG_BREADCRUMB(INFO, UPDATE) << "Moved /home/alice/Games/new to /home/alice/Games/launcher";
    tarvik::test::RefusingPort refusing;
    auto failed = tarvik::net::NetRequest::create(
        "http://bob:pw-bob@" + refusing.url("/missing?session=s3cr3t#part").substr(7));
    queue->enqueue(failed);
    failed->completion_future().wait();
    LOG_EVENT_LINE(ERROR) << "Could not start /home/alice/Games/launcher";
    installed.reset();
    finish();

    const auto requests = store_requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& body = requests[0].body;
    for (const char* leak : {"/home/alice", "s3cr3t", "session", "#part", "bob", "pw-bob"})
        EXPECT_EQ(body.find(leak), std::string::npos) << leak << " in " << body;
    const Json::Value event = parse_json(body);
    const std::string message = event["message"].asString();
    EXPECT_NE(message.find("Could not start ~/Games/launcher"), std::string::npos) << message;
    const auto crumbs = breadcrumb_messages(event);
    ASSERT_FALSE(crumbs.empty());
    EXPECT_NE(crumbs[0].find("Moved ~/Games/new to ~/Games/launcher"), std::string::npos)
        << crumbs[0];
    bool named = false;
    for (const auto& crumb : crumbs)
        named = named || crumb.find(refusing.url("/missing")) != std::string::npos;
    EXPECT_TRUE(named) << "no breadcrumb names the failed request";

    bool full_path_logged = false;
    std::string logged;
    for (const auto& line : recorder.lines()) {
        full_path_logged =
            full_path_logged || line.text == "Could not start /home/alice/Games/launcher";
        logged += line.whole + "\n";
    }
    EXPECT_TRUE(full_path_logged) << "the local log keeps the full path:\n" << logged;
}

// The service's answer is a few dozen bytes: a reply beyond 64 KiB, or a
// compressed one that would unfold to 512 MiB, is not taken in (nothing is
// decoded) and the event counts as failed.
TEST_F(SentryStoreTest, AReplyIsTakenInUpTo64KibAndNeverDecoded) {
    const std::string bomb = tarvik::net::test::gzip_of_zeros(512);
    struct Case {
        const char* label;
        HttpResponseScript script;
    };
    const Case cases[] = {
        {"a long reply",
         tarvik::net::test::reply(200, "{\"id\":\"" + std::string(70 * 1024, 'a') + "\"}")},
        {"a gzip bomb", tarvik::net::test::reply(200, bomb, {{"Content-Encoding", "gzip"}})},
    };
    auto client = make_client();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        answer(c.script);
        const std::uint64_t failed_before = client->failed_events();
        client->send_event("[Error: File.cpp(1)] words");
        queue->stop();
        EXPECT_EQ(client->failed_events(), failed_before + 1);
    }
    EXPECT_EQ(client->delivered_events(), 0u);
    for (const auto& request : store_requests())
        EXPECT_FALSE(request.has_header("Accept-Encoding"));
    const std::uint64_t peak = tarvik::net::test::peak_resident_bytes();
    if (peak == 0) {
        std::cout << "[ SKIPPED  ] the resident set: no figure here, or sanitizers count theirs\n";
        return;
    }
    EXPECT_LT(peak, 64u * 1024 * 1024);
}

// With a hand-over, the client queues nothing itself: each event's request
// comes to the caller, named by its event id, also while the service has
// asked for a pause, and then marked so.
TEST_F(SentryStoreTest, AHandOverReceivesEveryEventAndTheBackOff) {
    std::vector<SentryEventHandOver> taken;
    auto client = make_client([&](SentryClientSettings& s) {
        s.hand_over = [&](SentryEventHandOver event) { taken.push_back(std::move(event)); };
    });
    client->send_event("[Error: File.cpp(1)] first");
    client->transport_state()->backoff_until.store(clock.now() + 60'000);
    client->send_event("[Error: File.cpp(2)] second");
    finish();

    EXPECT_TRUE(store_requests().empty()) << "the client queued a request itself";
    ASSERT_EQ(taken.size(), 2u);
    for (std::size_t i = 0; i < taken.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(taken[i].request);
        const Json::Value body = parse_json(taken[i].request->body);
        EXPECT_EQ(body["event_id"].asString(), taken[i].event_id);
        EXPECT_TRUE(is_event_id(taken[i].event_id));
        EXPECT_EQ(taken[i].request->url, store_url());
        EXPECT_EQ(taken[i].request->max_response_bytes, sentry_max_reply_bytes);
    }
    EXPECT_FALSE(taken[0].backed_off);
    EXPECT_TRUE(taken[1].backed_off);
}

} // namespace
} // namespace tarvik::sentry_test
