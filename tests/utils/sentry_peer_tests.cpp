// report-demo against a Sentry receiver that nobody here wrote:
// sentry-testkit's local server (npm, installed by scripts/setup), started on
// 127.0.0.1 by peer/sentry_testkit_peer.js, which runs report-demo through
// the store and the envelope endpoint and checks what the testkit parsed.
#include "child_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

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

} // namespace
