// report-demo against a Sentry receiver that nobody here wrote:
// sentry-testkit's local server (npm, installed by scripts/setup), started on
// 127.0.0.1 by peer/sentry_testkit_peer.js, which runs report-demo through
// the store and the envelope endpoint and checks what the testkit parsed.
#include "child_process.h"
#include "scoped_env.h"
#include "test_support.h"

#include "build/build_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

std::string peer_skip_reason() {
    if (std::string(TARVIK_NODE).empty())
        return "node was not found when CMake configured; scripts/setup installs it";
    if (!std::filesystem::exists(TARVIK_TESTKIT_PACKAGE))
        return std::string("sentry-testkit is not installed (") + TARVIK_TESTKIT_PACKAGE +
               " is missing); scripts/setup installs it with npm ci";
    return "";
}

TEST(SentryTestkitPeer, ParsesWhatReportDemoSendsThroughBothEndpoints) {
    const std::string node = TARVIK_NODE;
    if (node.empty())
        GTEST_SKIP() << "node was not found when CMake configured; scripts/setup installs it";
    const std::filesystem::path package = TARVIK_TESTKIT_PACKAGE;
    if (!std::filesystem::exists(package))
        GTEST_SKIP() << "sentry-testkit is not installed (" << package.string()
                     << " is missing); scripts/setup installs it with npm ci";
    EXPECT_EQ(tarvik::test::run_child(node, {TARVIK_PEER_SCRIPT, TARVIK_REPORT_DEMO}), 0)
        << "see the script's output above";
}

// The updater itself (a build that reports errors) posting its failure to
// the testkit: the peer script checks the event, its history and that the
// home folder stayed home; the outbox is empty afterwards, since the
// testkit's 200 says it took the event.
TEST(SentryTestkitPeer, ParsesWhatTheUpdaterReportsOfAFailedUpdate) {
    const std::string skip = peer_skip_reason();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    namespace fs = std::filesystem;
    tarvik::test::ScopedTempDir temp;
    const fs::path home = temp.path() / "home";
    const fs::path runtime = temp.path() / "runtime";
    const fs::path current = home / "Games" / "launcher";
    const fs::path download = home / "Downloads" / "launcher-new";
    fs::create_directories(current.parent_path());
    fs::create_directories(download.parent_path());
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    // Started again after the refusal: a script that ends at once.
    tarvik::test::write_file_bytes(current, "#!/bin/sh\nexit 0\n");
    fs::permissions(current, fs::perms::owner_all);
    tarvik::test::write_file_bytes(download, "no program at all");
    tarvik::test::scoped_env home_variable("HOME", home.string());
    tarvik::test::scoped_env runtime_variable("XDG_RUNTIME_DIR", runtime.string());
    tarvik::test::scoped_env display("DISPLAY", std::nullopt);
    tarvik::test::scoped_env wayland("WAYLAND_DISPLAY", std::nullopt);

    const auto& build = tarvik::build_info();
    EXPECT_EQ(
        tarvik::test::run_child(TARVIK_NODE, {TARVIK_UPDATER_PEER_SCRIPT, TARVIK_REPORTING_UPDATER,
                                              current.string(), download.string(),
                                              build.product_id + "-updater@" + build.build_number}),
        0)
        << "see the script's output above";
    std::error_code ec;
    for (const auto& entry :
         fs::directory_iterator(home / ("." + build.product_id) / "reports", ec))
        EXPECT_NE(entry.path().extension(), ".json") << "a delivered report was kept";
}

} // namespace
