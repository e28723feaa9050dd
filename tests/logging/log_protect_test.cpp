// Protected lines: sealed after the prefix, in the file's line and in what
// the client receives, never in clear.
#include "build_seal_opener.h"
#include "log_test_support.h"

#include "logging/Log.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using tarvik::test::JournalEntry;

class ProtectedLineTest : public tarvik::test::LogRecorderTest {
protected:
    // The sealed part of `text` after its prefix "... )] ".
    static std::string sealed_part(const std::string& text) {
        const std::size_t end = text.find(")] ");
        return end == std::string::npos ? std::string() : text.substr(end + 3);
    }
    // Form and length always; the clear text too when this build's secret
    // key is known to the tests.
    static void expect_sealed(const std::string& sealed, const std::string& clear) {
        ASSERT_EQ(sealed.substr(0, 6), "[DATA]") << sealed;
        const std::string digits = sealed.substr(6);
        EXPECT_EQ(sealed.size(), 2 * clear.size() + 142) << sealed;
        EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos) << sealed;
        if (tarvik::test::can_open_build_seals()) {
            EXPECT_EQ(tarvik::test::open_build_seal(sealed), clear);
        }
    }
};

TEST_F(ProtectedLineTest, LineIsSealedAfterItsReadablePrefix) {
    LOG_LINE(INFO) << "token " << logging::protect << "s3cr3t";
    const int line = __LINE__ - 1;
    ASSERT_EQ(lines().size(), 1u);
    const std::string text = lines()[0];
    EXPECT_TRUE(
        std::regex_search(text, std::regex("^\\[Info: [0-9: .-]{27}: log_protect_test\\.cpp\\(" +
                                           std::to_string(line) + "\\)\\] \\[DATA\\]")))
        << text;
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
    // The whole text after the prefix is sealed, not only what followed the mark.
    EXPECT_EQ(text.find("token"), std::string::npos);
    expect_sealed(sealed_part(text), "token s3cr3t");
}

TEST_F(ProtectedLineTest, OpensToTheClearTextWithTheRecipientKey) {
    if (!tarvik::test::can_open_build_seals())
        GTEST_SKIP() << "this build's log-data key pair is not one of the shared vectors'";
    LOG_LINE(INFO) << logging::protect << "caf\xC3\xA9 \x01 end\nnext";
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(tarvik::test::open_build_seal(sealed_part(lines()[0])), "caf\xC3\xA9 \x01 end\nnext");
}

TEST_F(ProtectedLineTest, EmptyTextStillGivesAFullSeal) {
    LOG_LINE(WARNING) << logging::protect;
    ASSERT_EQ(lines().size(), 1u);
    expect_sealed(sealed_part(lines()[0]), "");
}

TEST_F(ProtectedLineTest, TwoLinesShareTheKeyPacketAndDifferAfterIt) {
    LOG_LINE(INFO) << logging::protect << "same";
    LOG_LINE(INFO) << logging::protect << "same";
    LOG_LINE(INFO) << "clear";
    ASSERT_EQ(lines().size(), 3u);
    const std::string a = sealed_part(lines()[0]);
    const std::string b = sealed_part(lines()[1]);
    EXPECT_EQ(a.substr(0, 6 + 64), b.substr(0, 6 + 64));
    EXPECT_NE(a.substr(6 + 64), b.substr(6 + 64));
    EXPECT_EQ(sealed_part(lines()[2]), "clear");
}

TEST_F(ProtectedLineTest, ClientNeverSeesTheClearText) {
    install_client();
    LOG_BREADCRUMB(INFO, AUTH) << logging::protect << "password hunter2";
    LOG_EVENT_LINE(ERROR) << "login failed for " << logging::protect << "hunter2";
    LOG_EVENT(ERROR) << logging::protect << "hunter2";
    const int event_line = __LINE__ - 1;

    const auto entries = journal_->entries();
    ASSERT_EQ(entries.size(), 5u);
    for (const JournalEntry& entry : entries) {
        SCOPED_TRACE(entry.text);
        EXPECT_EQ(entry.text.find("hunter2"), std::string::npos);
        EXPECT_NE(entry.text.find(")] [DATA]"), std::string::npos);
    }
    expect_sealed(sealed_part(entries[0].text), "password hunter2");
    expect_sealed(sealed_part(entries[1].text), "password hunter2");
    expect_sealed(sealed_part(entries[2].text), "login failed for hunter2");
    expect_sealed(sealed_part(entries[3].text), "login failed for hunter2");
    // The event-only text keeps its stream prefix readable.
    EXPECT_EQ(entries[4].kind, JournalEntry::EVENT);
    EXPECT_EQ(entries[4].text.rfind(
                  "[Error: log_protect_test.cpp(" + std::to_string(event_line) + ")] [DATA]", 0),
              0u);
    expect_sealed(sealed_part(entries[4].text), "hunter2");
}

// A statement with a line seals once: the client and the log file hold the
// same value, not two seals of the same text.
TEST_F(ProtectedLineTest, ClientAndFileGetTheSameSeal) {
    install_client();
    LOG_BREADCRUMB(INFO, AUTH) << logging::protect << "password hunter2";
    LOG_EVENT_LINE(ERROR) << logging::protect << "hunter2";

    const auto entries = journal_->entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].kind, JournalEntry::BREADCRUMB);
    EXPECT_EQ(entries[1].kind, JournalEntry::LINE);
    EXPECT_EQ(entries[0].text, entries[1].text);
    EXPECT_EQ(entries[2].kind, JournalEntry::EVENT);
    EXPECT_EQ(entries[3].kind, JournalEntry::LINE);
    EXPECT_EQ(entries[2].text, entries[3].text);
    expect_sealed(sealed_part(entries[1].text), "password hunter2");
    expect_sealed(sealed_part(entries[3].text), "hunter2");
}

} // namespace
