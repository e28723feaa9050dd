// The outbox of error reports (report_outbox.h) on real files, its sender
// and the launcher's send_pending_reports against the loopback test server
// and a real network queue.
#include "pending_reports.h"
#include "report_outbox.h"

#include "http_test_server.h"
#include "net_test_support.h"
#include "reply_bombs.h"
#include "scoped_env.h"
#include "test_support.h"
#include "updater_process_support.h"
#include "updater_test_support.h"

#include "build/build_info.h"
#include "filesystem/path.h"
#include "net/NetQueue.h"
#include "utils/SentryAPI.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace tarvik::updater::test {
namespace {

namespace fs = std::filesystem;
using tarvik::net::NetResponse;
using tarvik::net::NetResultKind;
using tarvik::test::HttpResponseScript;
using tarvik::test::HttpTestServer;
using tarvik::test::read_file_bytes;
using tarvik::test::RefusingPort;
using tarvik::test::write_file_bytes;

constexpr const char* test_key = "0123456789abcdef0123456789abcdef";
constexpr std::int64_t some_time_ms = 1'767'225'600'000; // 2026-01-01

filesystem::path ours(const fs::path& p) {
    return filesystem::parse_native(p.u8string());
}

// 32 hex digits that differ with `n`.
std::string event_id(int n) {
    std::string id = std::to_string(n);
    return std::string(32 - id.size(), 'a') + id;
}

std::string document(int n, std::size_t padding = 0) {
    return "{\"event_id\":\"" + event_id(n) + "\",\"message\":\"" + std::string(padding, 'p') +
           "\"}";
}

TEST(ReportUrl, OnlyAStoreUrlThatKeepsEventsPrivateCanStandIn) {
    struct Case {
        const char* url;
        const char* refusal; // nullptr: usable
    };
    const Case cases[] = {
        {"https://errors.example.com/api/1234567/store/", nullptr},
        {"https://errors.example.com/prefix/api/7/store/", nullptr},
        {"http://127.0.0.1:5000/api/7/store/", nullptr},
        {"http://127.12.0.9/api/7/store/", nullptr},
        {"http://localhost:80/api/7/store/", nullptr},
        {"HTTP://LOCALHOST/api/7/store/", nullptr},
        {"http://[::1]:8080/api/7/store/", nullptr},
        {"http://errors.example.com/api/7/store/", "plain http goes to a loopback address only"},
        {"http://128.0.0.1/api/7/store/", "plain http goes to a loopback address only"},
        {"http://127.0.0.1.example.com/api/7/store/", "plain http goes to a loopback address only"},
        {"http://localhost.example.com/api/7/store/", "plain http goes to a loopback address only"},
        {"https://key@errors.example.com/api/7/store/", "it carries user information"},
        {"https://errors.example.com/api/7/store/?x=1", "it carries a query or a fragment"},
        {"https://errors.example.com/api/7/store/#f", "it carries a query or a fragment"},
        {"https://errors.example.com/api/7/envelope/",
         "its path does not end in /api/<project>/store/"},
        {"https://errors.example.com/api/seven/store/",
         "its path does not end in /api/<project>/store/"},
        {"ftp://errors.example.com/api/7/store/", "it is no http or https URL"},
        {"errors.example.com/api/7/store/", "it is no http or https URL"},
        {"https:///api/7/store/", "it names no host"},
        {"https://errors.example.com/api/7/store/ x", "it holds a blank or a control character"},
    };
    for (const auto& c : cases) {
        const auto refusal = report_url_refusal(c.url);
        if (c.refusal)
            EXPECT_EQ(refusal.value_or("usable"), c.refusal) << c.url;
        else
            EXPECT_FALSE(refusal) << c.url << ": " << *refusal;
    }
}

TEST(ReportDestination, IsTheBuildsServiceUnlessAUsableUrlIsNamed) {
    const std::string built_in = "https://" + tarvik::build_info().error_report_host + "/api/" +
                                 tarvik::build_info().error_report_project + "/store/";
    {
        tarvik::test::scoped_env unset(REPORT_URL_VARIABLE, std::nullopt);
        const report_destination d = error_report_destination();
        EXPECT_EQ(d.store_url, built_in);
        EXPECT_EQ(d.key, tarvik::build_info().error_report_key);
    }
    {
        tarvik::test::scoped_env other(REPORT_URL_VARIABLE, "http://127.0.0.1:9/api/7/store/");
        EXPECT_EQ(error_report_destination().store_url, "http://127.0.0.1:9/api/7/store/");
    }
    LogRecorder log;
    tarvik::test::scoped_env clear_text(REPORT_URL_VARIABLE,
                                        "http://errors.example.com/api/7/store/");
    EXPECT_EQ(error_report_destination().store_url, built_in);
    const auto lines = log.entries();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, "Warning");
    EXPECT_EQ(lines[0].text, std::string(REPORT_URL_VARIABLE) +
                                 " is ignored: plain http goes to a loopback address only. Error "
                                 "reports go to " +
                                 built_in + ".");
}

TEST(ReportFate, FollowsTheAnswerAsItArrived) {
    struct Case {
        NetResultKind kind;
        std::int32_t status;
        const char* message;
        report_fate fate;
    };
    const Case cases[] = {
        {NetResultKind::SUCCESS, 200, "", report_fate::DELIVERED},
        {NetResultKind::SUCCESS, 202, "", report_fate::DELIVERED},
        {NetResultKind::FAILED, 400, "", report_fate::REJECTED},
        {NetResultKind::FAILED, 401, "", report_fate::REJECTED},
        {NetResultKind::FAILED, 413, "", report_fate::REJECTED},
        {NetResultKind::FAILED, 429, "", report_fate::KEPT},
        {NetResultKind::FAILED, 500, "", report_fate::KEPT},
        {NetResultKind::FAILED, 503, "", report_fate::KEPT},
        {NetResultKind::SUCCESS, 302, "", report_fate::KEPT},
        // A 2xx whose reply did not arrive whole (over the limit, cut off).
        {NetResultKind::FAILED, 200, "The reply is larger than the limit of 65536 bytes",
         report_fate::KEPT},
        {NetResultKind::FAILED, 400, "Failure when receiving data from the peer",
         report_fate::KEPT},
        {NetResultKind::FAILED, 0, "Failed to connect", report_fate::KEPT},
        {NetResultKind::TIMED_OUT, 0, "Operation timed out", report_fate::KEPT},
        {NetResultKind::ABORTED, 200, "Callback aborted", report_fate::KEPT},
        {NetResultKind::NO_CONNECTION, 0, "No network connection available", report_fate::KEPT},
        {NetResultKind::DNS_FAILURE, 0, "Could not resolve host", report_fate::KEPT},
    };
    for (const auto& c : cases) {
        NetResponse response;
        response.kind = c.kind;
        response.status = c.status;
        response.message = c.message;
        EXPECT_EQ(fate_of(response), c.fate)
            << static_cast<int>(c.kind) << " " << c.status << " " << c.message;
    }
}

class ReportOutbox : public tarvik::test::TempDirTest {
protected:
    fs::path folder = temp.path() / "app data" / "reports";
    report_outbox outbox{ours(folder)};

    std::vector<std::string> report_files() const {
        std::vector<std::string> names;
        for (const auto& name : names_in(folder))
            if (name != ".lock")
                names.push_back(name);
        return names;
    }
};

TEST_F(ReportOutbox, KeepsEachReportAsOnePrivateFileNamedByTimeAndEvent) {
    const auto kept = outbox.keep(event_id(1), document(1), some_time_ms);
    ASSERT_TRUE(kept);
    const std::string name = "0001767225600000-" + event_id(1) + ".json";
    EXPECT_EQ(report_files(), std::vector<std::string>{name}) << "a temporary was left";
    EXPECT_EQ(read_file_bytes(folder / name), document(1));
    EXPECT_EQ(kept->event_id, event_id(1));
    EXPECT_EQ(kept->bytes, document(1).size());
    EXPECT_EQ(outbox.read(*kept).value_or("gone"), document(1));
    if (!is_windows()) {
        const auto perms = [](const fs::path& p) {
            return fs::status(p).permissions() & fs::perms::all;
        };
        EXPECT_EQ(perms(folder), fs::perms::owner_all);
        EXPECT_EQ(perms(folder.parent_path()), fs::perms::owner_all);
        EXPECT_EQ(perms(folder / name), fs::perms::owner_read | fs::perms::owner_write);
    }
    const auto pending = outbox.pending();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(filesystem::file_name(pending[0].file), name);
    outbox.remove(pending[0]);
    EXPECT_TRUE(report_files().empty());
    outbox.remove(pending[0]); // already gone: nothing happens
}

TEST_F(ReportOutbox, KeepsAtMostTwentyReportsAndOneMebibyteOldestGoingFirst) {
    for (int i = 0; i < 25; ++i)
        ASSERT_TRUE(outbox.keep(event_id(i), document(i), some_time_ms + i));
    auto pending = outbox.pending();
    ASSERT_EQ(pending.size(), OUTBOX_MAX_FILES);
    EXPECT_EQ(pending.front().event_id, event_id(5));
    EXPECT_EQ(pending.back().event_id, event_id(24));

    // Three of 400 KB: the third pushes out the first and every small one
    // older than it.
    const std::size_t big = 400 * 1024;
    for (int i = 100; i < 103; ++i)
        ASSERT_TRUE(outbox.keep(event_id(i), document(i, big), some_time_ms + i));
    pending = outbox.pending();
    std::uint64_t total = 0;
    for (const auto& report : pending)
        total += report.bytes;
    EXPECT_LE(total, OUTBOX_MAX_BYTES);
    ASSERT_FALSE(pending.empty());
    EXPECT_EQ(pending.back().event_id, event_id(102));
    EXPECT_NE(pending.front().event_id, event_id(100)) << "the oldest large one stayed";
    EXPECT_EQ(
        std::count_if(pending.begin(), pending.end(), [](const auto& r) { return r.bytes > 1000; }),
        2);

    // One report larger than the whole outbox is not kept, and costs the
    // others nothing.
    EXPECT_FALSE(outbox.keep(event_id(200), document(200, OUTBOX_MAX_BYTES), some_time_ms + 200));
    EXPECT_EQ(outbox.pending().size(), pending.size());
}

TEST_F(ReportOutbox, LeavesOtherFilesAloneAndClearsTemporariesOfDeadWriters) {
    ASSERT_TRUE(outbox.keep(event_id(1), document(1), some_time_ms));
    write_file_bytes(folder / "notes.txt", "mine");
    write_file_bytes(folder / "0001767225600000-not-hex.json", "{}");
    // A writer that died ten minutes ago, and one writing right now.
    const std::string stale = "0000000000000001-" + event_id(2) + ".json.tmp-abcdefabcdef";
    const std::string fresh = "9999999999999999-" + event_id(3) + ".json.tmp-abcdefabcdef";
    write_file_bytes(folder / stale, "part");
    write_file_bytes(folder / fresh, "part");
    const auto pending = outbox.pending();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].event_id, event_id(1));
    const auto names = report_files();
    EXPECT_EQ(std::count(names.begin(), names.end(), stale), 0);
    for (const auto& left : {std::string("notes.txt"), fresh})
        EXPECT_EQ(std::count(names.begin(), names.end(), left), 1) << left;
}

TEST_F(ReportOutbox, OneHolderOfTheLockAtATime) {
    EXPECT_FALSE(outbox.take_lock(false)) << "a missing folder is not made without asking";
    EXPECT_FALSE(fs::exists(folder));
    std::optional<report_outbox> holder(std::in_place, ours(folder));
    ASSERT_TRUE(holder->take_lock(true));
    EXPECT_TRUE(holder->take_lock(false)) << "held already";
    EXPECT_FALSE(outbox.take_lock(false));
    EXPECT_FALSE(outbox_lock::try_take(ours(folder)));
    EXPECT_TRUE(outbox.keep(event_id(1), document(1), some_time_ms)) << "adding is for everyone";
    // The lock goes with the object that holds it.
    holder.reset();
    EXPECT_TRUE(outbox.take_lock(false));
}

// The sender, the real queue and the loopback server: what each answer does
// to three kept reports.
class ReportSending : public ReportOutbox {
protected:
    void SetUp() override {
        for (int i = 1; i <= 3; ++i)
            ASSERT_TRUE(outbox.keep(event_id(i), document(i), some_time_ms + i));
    }

    report_destination destination(const std::string& url) const { return {url, test_key}; }

    report_counts send_to(const std::string& url) {
        auto sender = std::make_shared<report_sender>(outbox, queue, destination(url),
                                                      std::make_shared<SentryTransportState>());
        sender->start(outbox.pending());
        EXPECT_TRUE(
            sender->wait_until(std::chrono::steady_clock::now() + tarvik::net::test::patience));
        queue.stop();
        return sender->counts();
    }

    std::vector<std::string> kept_ids() {
        std::vector<std::string> ids;
        for (const auto& report : outbox.pending())
            ids.push_back(report.event_id);
        return ids;
    }

    std::vector<std::string> posted_ids() const {
        std::vector<std::string> ids;
        const std::regex id("\"event_id\":\"([0-9a-f]{32})\"");
        for (const auto& request : server.requests()) {
            std::smatch match;
            if (std::regex_search(request.body, match, id))
                ids.push_back(match[1]);
        }
        return ids;
    }

    HttpTestServer server;
    tarvik::net::NetQueue queue;
};

TEST_F(ReportSending, EachAnswerDecidesWhetherAReportStays) {
    struct Case {
        const char* label;
        HttpResponseScript answer;
        std::size_t posted; // reports that reached the server
        std::size_t delivered, rejected, kept;
    };
    const std::string bomb = tarvik::net::test::gzip_of_zeros(512);
    using tarvik::net::test::reply;
    const Case cases[] = {
        {"accepted", reply(200, "{\"id\":\"x\"}"), 3, 3, 0, 0},
        // A reply the client cannot read still says the service has it.
        {"accepted with a plain OK", reply(200, "OK"), 3, 3, 0, 0},
        {"refused as malformed", reply(400, "{}"), 3, 0, 3, 0},
        {"too large for the service", reply(413, ""), 3, 0, 3, 0},
        // The service asks for a pause: the rest are not sent.
        {"rate limited", reply(429, "", {{"Retry-After", "60"}}), 1, 0, 0, 3},
        {"unavailable", reply(503, ""), 1, 0, 0, 3},
        {"failing", reply(500, ""), 3, 0, 0, 3},
        {"a reply past 64 KiB", reply(200, std::string(65 * 1024, 'x')), 3, 0, 0, 3},
        {"a gzip bomb", reply(200, bomb, {{"Content-Encoding", "gzip"}}), 3, 0, 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server.set_route("/api/7/store/", c.answer);
        const std::size_t before = server.request_count();
        const report_counts counts = send_to(server.url("/api/7/store/"));
        EXPECT_EQ(server.request_count() - before, c.posted);
        EXPECT_EQ(counts.delivered, c.delivered);
        EXPECT_EQ(counts.rejected, c.rejected);
        EXPECT_EQ(counts.kept, c.kept);
        EXPECT_EQ(kept_ids().size(), c.kept);
        for (const auto& request : server.requests())
            EXPECT_FALSE(request.has_header("Accept-Encoding"));
        // Put back whatever went, for the next answer.
        for (int i = 1; i <= 3; ++i)
            outbox.keep(event_id(i), document(i), some_time_ms + i);
        ASSERT_EQ(kept_ids().size(), 3u);
    }
    const std::uint64_t peak = tarvik::net::test::peak_resident_bytes();
    if (peak != 0) {
        EXPECT_LT(peak, 64u * 1024 * 1024);
    }
}

// The service down, then back: every report goes out once it is up, oldest
// first, and none is posted twice.
TEST_F(ReportSending, ADownServiceKeepsEverythingAndABackOneGetsEachOnce) {
    RefusingPort down;
    report_counts counts = send_to(down.url("/api/7/store/"));
    EXPECT_EQ(counts.kept, 3u);
    EXPECT_EQ(kept_ids().size(), 3u);

    server.set_route("/api/7/store/", tarvik::net::test::reply(200, "{\"id\":\"x\"}"));
    counts = send_to(server.url("/api/7/store/"));
    EXPECT_EQ(counts.delivered, 3u);
    EXPECT_TRUE(kept_ids().empty());
    EXPECT_EQ(posted_ids(), (std::vector<std::string>{event_id(1), event_id(2), event_id(3)}));
    // Nothing is left to send a second time.
    counts = send_to(server.url("/api/7/store/"));
    EXPECT_EQ(counts.delivered + counts.kept + counts.rejected, 0u);
    EXPECT_EQ(server.request_count(), 3u);
}

TEST_F(ReportSending, TheLauncherSendsWhatTheUpdaterKeptUnlessSomeoneElseIsSending) {
    server.set_route("/api/7/store/", tarvik::net::test::reply(200, "{\"id\":\"x\"}"));
    tarvik::test::scoped_env url(REPORT_URL_VARIABLE, server.url("/api/7/store/"));
    const filesystem::path app_data = ours(folder.parent_path());

    // Held here, as by an updater still at work.
    std::optional<outbox_lock> held = outbox_lock::try_take(ours(folder));
    ASSERT_TRUE(held);
    auto busy = launcher::send_pending_reports(queue, app_data, std::chrono::milliseconds(0));
    EXPECT_TRUE(busy.busy);
    EXPECT_EQ(server.request_count(), 0u);

    held.reset();
    const auto sent = launcher::send_pending_reports(queue, app_data);
    EXPECT_FALSE(sent.busy);
    EXPECT_EQ(sent.delivered, 3u);
    EXPECT_EQ(sent.kept, 0u);
    EXPECT_EQ(posted_ids(), (std::vector<std::string>{event_id(1), event_id(2), event_id(3)}));
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_NE(request.header("X-Sentry-Auth").find(tarvik::build_info().error_report_key),
                  std::string::npos);
    }
    EXPECT_TRUE(report_files().empty());

    const auto nothing = launcher::send_pending_reports(queue, app_data);
    EXPECT_FALSE(nothing.busy);
    EXPECT_EQ(nothing.delivered + nothing.kept + nothing.rejected, 0u);
}

} // namespace
} // namespace tarvik::updater::test
