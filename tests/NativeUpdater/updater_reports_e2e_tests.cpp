// The real updater reporting its failures (NativeUpdaterReporting: a build
// with TARVIK_UPDATER_ERROR_REPORTS=ON) to the loopback test server, which
// TARVIK_ERROR_REPORT_URL names. Each run is refused its download (a file
// that is no program), which makes one "Update failed!" event; the outbox
// in the application-data folder keeps what the service did not take, and
// a later run, or the launcher's send_pending_reports, sends it.
#include "pending_reports.h"
#include "report_outbox.h"

#include "executable_images.h"
#include "http_test_server.h"
#include "net_test_support.h"
#include "scoped_env.h"
#include "test_platform.h"
#include "test_support.h"
#include "updater_process_support.h"
#include "updater_test_support.h"

#include "build/build_info.h"
#include "filesystem/path.h"
#include "net/NetQueue.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace tarvik::updater::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarvik::net::test::reply;
using tarvik::test::HttpResponseScript;
using tarvik::test::HttpTestServer;
using tarvik::test::read_file_bytes;
using tarvik::test::RefusingPort;

// Only stops a broken run from hanging the suite.
constexpr auto hang_guard = 120s;
constexpr const char* store = "/api/7/store/";

fs::path reporting_updater() {
    return fs::u8path(TARVIK_REPORTING_UPDATER_EXE);
}

Json::Value parse(const std::string& text) {
    Json::CharReaderBuilder builder;
    Json::Value value;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors << "\n" << text;
    return value;
}

std::string id_of(const std::string& body) {
    return parse(body)["event_id"].asString();
}

class ReportingRun : public DownloadCheckEndToEnd {
protected:
    void SetUp() override {
        DownloadCheckEndToEnd::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Refused before anything moves: one failure event per run.
        write_launcher_file(download, "no program at all");
        reports = log_file.parent_path() / "reports";
        std::error_code ec;
        fs::remove_all(reports, ec);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(reports, ec);
        tarvik::test::set_environment_variable(REPORT_URL_VARIABLE, std::nullopt);
    }

    // The reporting updater on the fixture's files, its reports going to
    // `url`; its exit code.
    std::optional<int> run_with(const std::string& url) {
        tarvik::test::set_environment_variable(REPORT_URL_VARIABLE, url);
        std::error_code ec;
        fs::remove(record, ec);
        return update_with(reporting_updater());
    }

    std::vector<std::string> kept_reports() const {
        std::vector<std::string> kept;
        for (const auto& name : names_in(reports))
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0)
                kept.push_back(name);
        return kept;
    }

    // The last line of the run's error reports.
    std::string summary() const {
        std::string last;
        for (const auto& e : read_log_file(log_file))
            if (e.text.rfind("Error reports: ", 0) == 0)
                last = e.text;
        return last;
    }

    fs::path reports;
    HttpTestServer server;
};

// Down, then busy, then back: nothing is lost on the way and every event is
// taken exactly once.
TEST_F(ReportingRun, KeepsWhatTheServiceDidNotTakeAndSendsEachOnceItIsBack) {
    RefusingPort down;
    ASSERT_EQ(run_with(down.url(store)), 0);
    // The reports change nothing of the run: the old launcher is started
    // again, told that the update failed.
    EXPECT_EQ(split_record(recorded_arguments()),
              (std::vector<std::string>{"--foo", "--skipUpdate"}));
    const auto first = kept_reports();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(summary(), "Error reports: 0 delivered, 0 refused, 1 kept for a later run, 0 lost.");
    if (!is_windows()) {
        EXPECT_EQ(fs::status(reports).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_EQ(fs::status(reports / first[0]).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }

    // 503: the service asks for a pause. The earlier report and this run's
    // stay.
    server.set_route(store, reply(503, ""));
    ASSERT_EQ(run_with(server.url(store)), 0);
    const auto second = kept_reports();
    ASSERT_EQ(second.size(), 2u);
    EXPECT_GE(server.request_count(), 1u);
    std::map<std::string, std::string> documents;
    for (const auto& name : second) {
        const std::string body = read_file_bytes(reports / name);
        documents[id_of(body)] = body;
    }

    const std::size_t before = server.request_count();
    server.set_route(store, reply(200, "{\"id\":\"stored\"}"));
    ASSERT_EQ(run_with(server.url(store)), 0);
    EXPECT_TRUE(kept_reports().empty());
    EXPECT_EQ(summary(), "Error reports: 3 delivered, 0 refused, 0 kept for a later run, 0 lost.");

    const auto requests = server.requests();
    std::map<std::string, int> taken;
    for (std::size_t i = before; i < requests.size(); ++i) {
        const std::string id = id_of(requests[i].body);
        ++taken[id];
        // What was kept is what goes out, byte for byte.
        if (documents.count(id)) {
            EXPECT_TRUE(requests[i].body == documents[id]) << id;
        }
        EXPECT_EQ(requests[i].header("Content-Type"), "application/json");
        EXPECT_FALSE(requests[i].has_header("Accept-Encoding"));
    }
    EXPECT_EQ(taken.size(), 3u);
    for (const auto& [id, count] : taken)
        EXPECT_EQ(count, 1) << id << " was taken more than once";
    for (const auto& [id, body] : documents)
        EXPECT_EQ(taken.count(id), 1u) << id << " was never sent";

    // The event: the failure's line and the run's history before it.
    const Json::Value event = parse(requests.back().body);
    EXPECT_TRUE(std::regex_match(event["message"].asString(),
                                 std::regex(R"(NativeUpdaterWin32\.cpp\(\d+\) Update failed!)")))
        << event["message"];
    EXPECT_EQ(event["release"].asString(),
              tarvik::build_info().product_id + "-updater@" + tarvik::build_info().build_number);
    bool refusal_seen = false;
    for (const auto& crumb : event["breadcrumbs"]["values"])
        refusal_seen = refusal_seen ||
                       crumb["message"].asString().find("Refusing to update") != std::string::npos;
    EXPECT_TRUE(refusal_seen) << event["breadcrumbs"];
}

// A service that takes the request and never answers costs the run its two
// seconds at most, not the request's twenty: the run ends, the report stays,
// and the launcher sends it later under the same event id.
TEST_F(ReportingRun, AServiceThatNeverAnswersLeavesTheReportToTheLauncher) {
    HttpResponseScript silent;
    silent.behavior = HttpResponseScript::Behavior::NEVER_ANSWER;
    server.set_route(store, silent);
    ASSERT_EQ(run_with(server.url(store)), 0);
    ASSERT_EQ(kept_reports().size(), 1u);
    EXPECT_EQ(summary(), "Error reports: 0 delivered, 0 refused, 1 kept for a later run, 0 lost.");
    ASSERT_EQ(server.request_count(), 1u);
    const std::string unanswered = id_of(server.requests()[0].body);

    server.set_route(store, reply(200, "{\"id\":\"stored\"}"));
    tarvik::net::NetQueue queue;
    const auto sent = launcher::send_pending_reports(
        queue, filesystem::parse_native(log_file.parent_path().u8string()));
    EXPECT_FALSE(sent.busy);
    EXPECT_EQ(sent.delivered, 1u);
    EXPECT_EQ(sent.kept, 0u);
    EXPECT_TRUE(kept_reports().empty());
    ASSERT_EQ(server.request_count(), 2u);
    EXPECT_EQ(id_of(server.requests()[1].body), unanswered);
}

// The launcher installed under the player's home folder: the event shows
// the folder as "~", the local log keeps the full path.
class ReportingRunInHome : public ReportingRun {
protected:
    ReportingRunInHome() {
        current = home / "Games" / ("launcher" + executable_suffix());
        backup = current.string() + ".backup";
    }
};

TEST_F(ReportingRunInHome, EventsShowTheHomeFolderAsTilde) {
    if (is_windows())
        GTEST_SKIP() << "Windows writes %USERPROFILE%, which the Wine prefix fixes for every "
                        "test; hide_home_folder's Windows form is checked in sentry_tests";
    server.set_route(store, reply(200, "{\"id\":\"stored\"}"));
    ASSERT_EQ(run_with(server.url(store)), 0);
    ASSERT_EQ(server.request_count(), 1u);
    const std::string body = server.requests()[0].body;
    const std::string full = current.string();
    EXPECT_EQ(body.find(home.string()), std::string::npos) << body;
    EXPECT_NE(body.find("~/Games/launcher"), std::string::npos) << body;
    bool logged_in_full = false;
    for (const auto& e : read_log_file(log_file))
        logged_in_full = logged_in_full || e.text.find(full) != std::string::npos;
    EXPECT_TRUE(logged_in_full) << "the local log keeps the full path";
}

} // namespace
} // namespace tarvik::updater::test
