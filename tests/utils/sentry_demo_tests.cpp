// report-demo as a developer runs it: a real process against the loopback
// store endpoint.
#include "sentry_test_support.h"

#include "child_process.h"

#include <string>
#include <vector>

namespace tarvik::sentry_test {
namespace {

using tarvik::test::HttpResponseScript;

// One run of report-demo: the reply the loopback server gives, the key passed on the command line,
// and the exit code and number of store posts that must follow.
struct DemoCase {
    const char* name;
    HttpResponseScript answer;
    std::string key;
    int exit_code;
    std::size_t requests;
};

void PrintTo(const DemoCase& c, std::ostream* os) {
    *os << c.name;
}

class ReportDemoTest : public SentryStoreTest, public ::testing::WithParamInterface<DemoCase> {};

const DemoCase demo_cases[] = {
    {"Accepted", {200, {}, R"({"id":"fc6d8c0c43fc4630ad850ee518f1b9d0"})"}, test_key, 0, 1},
    {"ServerError", {500, {}, ""}, test_key, 1, 1},
    {"RateLimited", {429, {{"retry-after", "30"}}, ""}, test_key, 1, 1},
    {"UnusableReply", {200, {}, "not json"}, test_key, 1, 1},
    {"InvalidKey", {200, {}, R"({"id":"x"})"}, "not a key", 1, 0},
};

TEST_P(ReportDemoTest, ExitCodeSaysWhetherTheEventWasAccepted) {
    const DemoCase& c = GetParam();
    answer(c.answer);
    EXPECT_EQ(tarvik::test::run_child(TARVIK_REPORT_DEMO, {store_url(), c.key}), c.exit_code);
    const auto requests = store_requests();
    ASSERT_EQ(requests.size(), c.requests);
    // The InvalidKey case ends here. Its key is refused before anything is posted, so there is no
    // requests[0] to look into.
    if (requests.empty())
        return;
    const Json::Value body = parse_json(requests[0].body);
    // A search from position 0 backwards can match only at the start, so this asks for the prefix
    // and leaves the number after the parenthesis free.
    EXPECT_EQ(body["culprit"].asString().rfind("report_demo.cpp(", 0), 0u) << requests[0].body;
    EXPECT_EQ(body["platform"], "native");
    EXPECT_EQ(breadcrumb_messages(body).size(), 3u) << requests[0].body;
    EXPECT_EQ(requests[0].header("X-Sentry-Auth").find(test_key) != std::string::npos, true);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, ReportDemoTest, ::testing::ValuesIn(demo_cases),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

TEST(ReportDemo, WrongArgumentsExitOne) {
    EXPECT_EQ(tarvik::test::run_child(TARVIK_REPORT_DEMO, {}), 1);
    // A store URL without a key is still one argument short, and the exit code is the same as for
    // a failed delivery.
    EXPECT_EQ(tarvik::test::run_child(TARVIK_REPORT_DEMO, {"http://127.0.0.1:9/"}), 1);
}

} // namespace
} // namespace tarvik::sentry_test
