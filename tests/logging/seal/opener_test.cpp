// The recipient side against seals made by the real library with its own
// randomness: every seal opens, every altered one is refused.
#include "seal_opener.h"
#include "seal_vectors.h"

#include <gtest/gtest.h>

namespace {

using namespace tarvik::test::seal_vectors;
using tarvik::test::open_sealed;

TEST(SealOpenerTest, OpensEveryLibrarySeal) {
    const auto& seals = cases("real_seals", "seals");
    for (std::size_t i = 0; i < seals.size(); ++i) {
        const auto& v = seals[i];
        SCOPED_TRACE("seal #" + std::to_string(i));
        const Bytes sk = bytes(v["recipient_sk"]);
        const auto opened =
            open_sealed(v["sealed"].as_string(), sk.data(), v["context"].as_string());
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(*opened, v["text"].as_string());
    }
}

// The same value as it stands in a log file: after the "] " of the prefix,
// up to the CR LF.
TEST(SealOpenerTest, OpensTheValueInsideALogLine) {
    for (const auto& v : cases("real_seals", "seals")) {
        const std::string& line = v["log_line"].as_string();
        const std::size_t start = line.find("] [DATA]");
        ASSERT_NE(start, std::string::npos) << line;
        ASSERT_GE(line.size(), 2u);
        ASSERT_EQ(line.substr(line.size() - 2), "\r\n");
        const std::string value = line.substr(start + 2, line.size() - 2 - (start + 2));
        EXPECT_EQ(value, v["sealed"].as_string());
        const Bytes sk = bytes(v["recipient_sk"]);
        EXPECT_EQ(open_sealed(value, sk.data(), v["context"].as_string()), v["text"].as_string());
    }
}

// Includes packet1 with bit 255 flipped: an X25519 that masks that bit
// would derive the same keys and wrongly accept it.
TEST(SealOpenerTest, RefusesEveryAlteredSeal) {
    const auto& rejects = cases("real_seals", "reject");
    for (std::size_t i = 0; i < rejects.size(); ++i) {
        const auto& v = rejects[i];
        SCOPED_TRACE("reject #" + std::to_string(i) + ": " + v["note"].as_string());
        const Bytes sk = bytes(v["recipient_sk"]);
        EXPECT_FALSE(
            open_sealed(v["sealed"].as_string(), sk.data(), v["context"].as_string()).has_value());
    }
}

} // namespace
