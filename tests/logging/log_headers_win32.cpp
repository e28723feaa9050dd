// <windows.h> defines ERROR; the log statements must still name their level
// after the Windows headers have been seen.
#include "filesystem/windows/windows_support.h"
#include "log_test_support.h"
#include "logging/Log.h"

#include <gtest/gtest.h>

namespace {

class LogHeadersTest : public tarvik::test::LogRecorderTest {};

TEST_F(LogHeadersTest, ErrorLevelSurvivesTheWindowsHeaders) {
    static_assert(static_cast<int>(logging::LogLevel::ERROR) == 3);
    LOG_LINE(ERROR) << "after <windows.h>";
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0].rfind("[Error: ", 0), 0u) << lines()[0];
}

} // namespace
