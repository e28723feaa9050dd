// Many threads ending their first protected line at the same moment: the
// key exchange runs once, and everyone seals with its result.
#include "logging/seal/log_data_crypto.h"
#include "logging/seal/random_source.h"
#include "logging/seal/x25519.h"
#include "seal_opener.h"
#include "seal_vectors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

namespace seal = logging::seal;
using tarvik::test::open_sealed;

// OS randomness, counting the draws by size (32: key exchange, 20: IV).
class CountingRandom {
public:
    CountingRandom() {
        // Installed for the whole process, so the protecting threads call it at the same time;
        // that is why the counters are atomic. It holds a pointer to this object, so the
        // destructor must uninstall it.
        seal::set_random_source([this](std::uint8_t* out, std::size_t len) {
            (len == seal::KX_SECRET_KEY_BYTES ? exchanges : ivs)++;
            return seal::os_random_bytes(out, len);
        });
    }
    ~CountingRandom() { seal::set_random_source(nullptr); }

    std::atomic<int> exchanges{0};
    std::atomic<int> ivs{0};
};

// Runs body(i) on n threads released together.
template <typename Body>
void run_together(int n, Body body) {
    // The threads capture these locals by reference, which works because they are all joined
    // before the function returns.
    std::mutex mutex;
    std::condition_variable cv;
    bool go = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                // The predicate also covers a thread that gets here after notify_all: it sees go
                // already set and does not wait.
                cv.wait(lock, [&] { return go; });
            }
            body(i);
        });
    {
        std::lock_guard<std::mutex> lock(mutex);
        go = true;
    }
    cv.notify_all();
    for (auto& t : threads)
        t.join();
}

constexpr int THREADS = 16;

TEST(ProtectThreadsTest, ConcurrentFirstLinesRunTheExchangeOnce) {
    std::uint8_t sk[32];
    ASSERT_TRUE(seal::os_random_bytes(sk, sizeof sk));
    std::uint8_t pk[32];
    seal::x25519_scalarmult_base(pk, sk);
    seal::LogDataCrypto crypto(tarvik::test::seal_vectors::to_hex(pk, 32), "tarvklog");

    CountingRandom random;
    // Sized up front so that each thread writes only its own element and needs no lock.
    std::vector<std::string> out(THREADS);
    run_together(THREADS, [&](int i) { out[i] = crypto.protect("line " + std::to_string(i)); });

    EXPECT_EQ(random.exchanges.load(), 1);
    EXPECT_EQ(random.ivs.load(), THREADS);
    for (int i = 0; i < THREADS; ++i) {
        SCOPED_TRACE("thread " + std::to_string(i));
        // 70 characters are the 6 of "[DATA]" plus 64 hex digits for the 32-byte packet1. Equal
        // prefixes mean that the lines carry the packet of one and the same exchange.
        EXPECT_EQ(out[i].substr(0, 70), out[0].substr(0, 70));
        EXPECT_EQ(open_sealed(out[i], sk, "tarvklog"), "line " + std::to_string(i));
    }
}

TEST(ProtectThreadsTest, ConcurrentLinesWithARejectedKeyAllFail) {
    seal::LogDataCrypto crypto(std::string(64, '0'), "tarvklog");
    CountingRandom random;
    std::vector<std::string> out(THREADS);
    run_together(THREADS, [&](int i) { out[i] = crypto.protect("secret"); });

    for (const auto& s : out)
        EXPECT_EQ(s, "[DATA SAVE FAILED]");
    // The exchange fails before an IV is drawn. How many exchanges are tried depends on timing, so
    // the test accepts any count from 1 to 16.
    EXPECT_EQ(random.ivs.load(), 0);
    EXPECT_GE(random.exchanges.load(), 1);
    EXPECT_LE(random.exchanges.load(), THREADS);
    EXPECT_FALSE(crypto.ready());
}

} // namespace
