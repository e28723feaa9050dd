// The user-space generator behind the IVs and the ephemeral secrets: bytes
// never handed out twice, whatever the draw sizes and however they fall
// across refills of its pool, and a generator of its own for every thread.
#include "logging/seal/random_source.h"
#include "logging/seal/secretbox.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace seal = logging::seal;

std::string draw(std::size_t n) {
    std::string out(n, '\0');
    EXPECT_TRUE(seal::random_bytes(reinterpret_cast<std::uint8_t*>(out.data()), n));
    return out;
}

TEST(RandomGeneratorTest, TenThousandIvsAreAllDifferent) {
    std::set<std::string> seen;
    for (int i = 0; i < 10000; ++i)
        EXPECT_TRUE(seen.insert(draw(seal::SECRETBOX_IV_BYTES)).second) << "IV #" << i;
}

// Bytes already handed out are wiped from the pool: a draw that took any of
// them again, or skipped filling part of its buffer, would show zeros.
TEST(RandomGeneratorTest, DrawsOfEverySizeAreFullyFilled) {
    std::string all;
    for (std::size_t n = 1; n <= 700; ++n)
        all += draw(n);
    std::size_t zeros = 0;
    std::size_t run = 0;
    std::size_t longest_run = 0;
    for (const char c : all) {
        run = c == '\0' ? run + 1 : 0;
        zeros += c == '\0';
        longest_run = std::max(longest_run, run);
    }
    EXPECT_LT(longest_run, 8u);
    // About one byte in 256 is zero; four times that would be a fault.
    EXPECT_LT(zeros, all.size() / 64);
    std::set<std::string> blocks;
    for (std::size_t i = 0; i + 16 <= all.size(); i += 16)
        EXPECT_TRUE(blocks.insert(all.substr(i, 16)).second) << "16 bytes at " << i;
}

TEST(RandomGeneratorTest, EveryThreadDrawsOtherBytes) {
    constexpr int THREADS = 8;
    std::vector<std::string> drawn(THREADS);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i)
        threads.emplace_back([&drawn, i] { drawn[i] = draw(64); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(std::set<std::string>(drawn.begin(), drawn.end()).size(), std::size_t{THREADS});
}

} // namespace
