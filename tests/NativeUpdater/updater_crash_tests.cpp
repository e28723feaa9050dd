// Crash safety: the real NativeUpdater is killed with SIGKILL at random
// moments of real updates, hundreds of times. After every kill a complete
// launcher (old or new, byte for byte) must exist at the launcher's path or
// at the backup path, and the launcher's path never holds a partial file.
//
// Requests to stop (SIGTERM, SIGHUP, SIGINT) are held to more: after every
// one the launcher is whole at its own path (old or new), and neither a
// backup nor a temporary file is left.
//
// The kill moments are spread over the length of an undisturbed run
// (measured first), in microseconds; the seed is printed so a failing run
// can be repeated with TARVIK_CRASH_SEED.
#include "test_platform.h"
#include "test_support.h"
#include "updater_process_support.h"
#include "updater_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <random>
#include <thread>

namespace tarvik::updater::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarvik::test::read_file_bytes;
using tarvik::test::write_file_bytes;

class CrashSafety : public tarvik::test::TempDirTest {
protected:
    void SetUp() override {
        if (!lock_is_a_file())
            GTEST_SKIP() << "SIGKILL and the crash harness are POSIX-only";
        fs::create_directories(install_dir);
        isolate_updater_environment(temp.path() / "home", temp.path());
    }

    void prepare(const fs::path& download) {
        std::error_code ec;
        fs::remove_all(install_dir, ec);
        fs::create_directories(install_dir);
        fs::remove(download, ec);
        write_file_bytes(current, old_bytes);
        write_file_bytes(download, new_bytes);
        fs::permissions(current, fs::perms(0755));
        fs::permissions(download, fs::perms(0755));
    }

    // What the files show after the kill; fails the test when no complete
    // launcher is left or the launcher's path holds a part of one.
    std::string check_state(int run) {
        std::error_code ec;
        const bool at_current = fs::exists(current, ec);
        const bool at_backup = fs::exists(backup, ec);
        const std::string c = at_current ? read_file_bytes(current) : "";
        const std::string b = at_backup ? read_file_bytes(backup) : "";
        const bool current_whole = c == old_bytes || c == new_bytes;
        const bool backup_whole = b == old_bytes || b == new_bytes;
        EXPECT_TRUE(!at_current || current_whole)
            << "run " << run << ": partial file (" << c.size() << " bytes) at the launcher's path";
        EXPECT_TRUE(current_whole || backup_whole)
            << "run " << run << ": no complete launcher left";
        return transaction_state(at_current, c == old_bytes, at_backup);
    }

    std::chrono::microseconds undisturbed_run(const fs::path& download) {
        prepare(download);
        const auto start = std::chrono::steady_clock::now();
        auto child = start_child(updater, update_args(current, download));
        EXPECT_TRUE(child);
        EXPECT_EQ(child->wait(60s), 0);
        EXPECT_EQ(read_file_bytes(current), new_bytes);
        return std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
    }

    void kill_at_random_moments(const fs::path& download, int runs) {
        // The shortest of a few, so the first run's cold caches do not
        // stretch the range of kill moments.
        auto length = undisturbed_run(download);
        for (int i = 0; i < 4; ++i)
            length = std::min(length, undisturbed_run(download));
        const unsigned seed = crash_seed();
        std::mt19937 random(seed);
        // The range of kill moments shrinks whenever a run ended before its
        // kill, so most kills land inside a run whatever this machine's speed.
        long long range = length.count();
        int ended_first = 0;
        std::map<std::string, int> states;
        for (int run = 0; run < runs && !HasFailure(); ++run) {
            prepare(download);
            const long long delay = std::uniform_int_distribution<long long>(0, range)(random);
            auto child = start_child(updater, update_args(current, download));
            ASSERT_TRUE(child);
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
            child->kill_now();
            const auto status = child->wait(60s);
            ASSERT_TRUE(status.has_value());
            if (*status == 0) {
                ++ended_first;
                range = std::max(100LL, range * 9 / 10);
            }
            ++states[check_state(run)];
        }
        const std::string summary = describe_states(states);
        std::cout << "seed " << seed << ", undisturbed run " << length.count()
                  << " us, final range " << range << " us, " << ended_first
                  << " runs ended before their kill; " << summary << std::endl;
        RecordProperty("states", summary);
        // The kills must have hit the transaction, not only its ends.
        EXPECT_GE(states.size(), 2u) << summary;
    }

    // What a request to stop must leave: the launcher whole at its path and
    // nothing beside it.
    std::string check_stopped_state(int run) {
        std::error_code ec;
        const std::string c = fs::exists(current, ec) ? read_file_bytes(current) : "";
        const bool is_old = c == old_bytes;
        EXPECT_TRUE(is_old || c == new_bytes)
            << "run " << run << ": no whole launcher at its path (" << c.size() << " bytes)";
        EXPECT_EQ(names_in(install_dir), std::vector<std::string>{"launcher"})
            << "run " << run << ": a backup or a temporary file was left";
        return is_old ? "old" : "new";
    }

    void signal_at_random_moments(const fs::path& download, int runs) {
        auto length = undisturbed_run(download);
        for (int i = 0; i < 4; ++i)
            length = std::min(length, undisturbed_run(download));
        const unsigned seed = crash_seed();
        std::mt19937 random(seed);
        const std::vector<stop_request> requests = stop_requests();
        long long range = length.count();
        int ended_first = 0;
        int stopped = 0;
        int inside_transaction = 0;
        const fs::path log = temp.path() / "home" / ".velmora_caverns" / "updateLog.txt";
        std::map<std::string, int> states;
        for (int run = 0; run < runs && !HasFailure(); ++run) {
            prepare(download);
            std::error_code ec;
            fs::remove(log, ec);
            const long long delay = std::uniform_int_distribution<long long>(0, range)(random);
            const stop_request& request = requests[random() % requests.size()];
            auto child = start_child(updater, update_args(current, download));
            ASSERT_TRUE(child);
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
            child->request_stop(request.value);
            const auto status = child->wait(60s);
            ASSERT_TRUE(status.has_value()) << "run " << run << ": the updater did not stop";
            if (*status == 0) {
                ++ended_first;
                range = std::max(100LL, range * 9 / 10);
            } else {
                EXPECT_EQ(*status, request.exit_code)
                    << "run " << run << ": ended otherwise than by the signal";
                ++stopped;
            }
            ++states[check_stopped_state(run)];
            for (const auto& e : read_log_file(log))
                if (e.text.rfind("Asked to stop: ending the run", 0) == 0)
                    ++inside_transaction;
        }
        const std::string summary = describe_states(states);
        std::cout << "seed " << seed << ", undisturbed run " << length.count() << " us, " << stopped
                  << " runs stopped by a signal (" << inside_transaction
                  << " of them inside the transaction), " << ended_first
                  << " ended before it; launcher left: " << summary << std::endl;
        RecordProperty("states", summary);
        EXPECT_GE(states.size(), 2u) << summary;
    }

    const fs::path updater = updater_program();
    const fs::path install_dir = temp.path() / "install";
    const fs::path current = install_dir / "launcher";
    const fs::path backup = install_dir / "launcher.backup";
    // Large enough that a copy across file systems takes a while.
    const std::string old_bytes = script_launcher_bytes('o', 4 << 20);
    const std::string new_bytes = script_launcher_bytes('n', 4 << 20);
};

TEST_F(CrashSafety, KilledAnywhereInAnUpdateOnOneFileSystem) {
    kill_at_random_moments(temp.path() / "launcher-new", 250);
}

TEST_F(CrashSafety, KilledAnywhereInAnUpdateAcrossFileSystems) {
    std::string why_not;
    const auto other = OtherVolumeDir::apart_from(temp.path(), why_not);
    if (!other)
        GTEST_SKIP() << why_not;
    kill_at_random_moments(other->path() / "launcher-new", 250);
}

TEST_F(CrashSafety, SignalledAnywhereInAnUpdateOnOneFileSystem) {
    signal_at_random_moments(temp.path() / "launcher-new", 200);
}

TEST_F(CrashSafety, SignalledAnywhereInAnUpdateAcrossFileSystems) {
    std::string why_not;
    const auto other = OtherVolumeDir::apart_from(temp.path(), why_not);
    if (!other)
        GTEST_SKIP() << why_not;
    signal_at_random_moments(other->path() / "launcher-new", 200);
}

// A request to stop at a chosen point of the transaction, one per signal.
class StopRequest : public CrashSafety, public ::testing::WithParamInterface<stop_request> {
protected:
    fs::path log_file() const {
        return temp.path() / "home" / ".velmora_caverns" / "updateLog.txt";
    }
    std::vector<std::string> log_texts() const {
        std::vector<std::string> out;
        for (const auto& e : read_log_file(log_file()))
            out.push_back(e.text);
        return out;
    }
    bool logged(const std::string& text) const {
        const auto texts = log_texts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
};

// A long copy across file systems is cut short when asked: its temporary
// file goes, and the old launcher is back (or, if the copy had just ended,
// the new one is in place).
TEST_P(StopRequest, DuringACopyAcrossFileSystemsRemovesItsTemporaryFile) {
    std::string why_not;
    const auto other = OtherVolumeDir::apart_from(temp.path(), why_not);
    if (!other)
        GTEST_SKIP() << why_not;
    const fs::path download = other->path() / "launcher-new";
    prepare(download);
    const std::string big = script_launcher_bytes('B', 128 << 20);
    write_file_bytes(download, big);
    fs::permissions(download, fs::perms(0755));
    auto child = start_child(updater, update_args(current, download));
    ASSERT_TRUE(child);
    bool temporary_seen = false;
    for (int i = 0; i < 10 * 1000 * 1000 && !temporary_seen; ++i) {
        for (const auto& name : names_in(install_dir))
            temporary_seen |= name.rfind(".launcher.partial-", 0) == 0;
        if (child->wait(0ms))
            break;
    }
    ASSERT_TRUE(temporary_seen) << "the copy was not seen";
    ASSERT_TRUE(child->request_stop(GetParam().value));
    const auto status = child->wait(60s);
    ASSERT_TRUE(status.has_value()) << "the updater did not stop";
    EXPECT_EQ(*status, GetParam().exit_code);

    EXPECT_EQ(names_in(install_dir), std::vector<std::string>{"launcher"})
        << "a backup or the copy's temporary file was left";
    const std::string at_current = read_file_bytes(current);
    EXPECT_TRUE(at_current == old_bytes || at_current == big);
    if (at_current == old_bytes) {
        EXPECT_EQ(read_file_bytes(download).size(), big.size()) << "the download is kept";
        EXPECT_TRUE(logged("Asked to stop: no further attempts."));
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, StopRequest, ::testing::ValuesIn(stop_requests()),
                         [](const auto& test_info) { return test_info.param.name; });

} // namespace
} // namespace tarvik::updater::test
