/*
 * Keeps the Windows-header test's name on this platform, reported as skipped.
 */
#include <gtest/gtest.h>

namespace {

TEST(LogHeadersTest, ErrorLevelSurvivesTheWindowsHeaders) {
    GTEST_SKIP() << "no Windows headers on this platform";
}

} // namespace
