// A child of fork() starts with a copy of its parent's generator, pool and
// all. Unless it reseeds, it hands out the bytes its parent hands out next:
// the same IVs, so a value sealed by both would seal the same.
#include "logging/seal/hex.h"
#include "logging/seal/log_data_crypto.h"
#include "logging/seal/random_source.h"
#include "logging/seal/x25519.h"
#include "seal_opener.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace seal = logging::seal;

// Runs body in a child process and returns what it wrote to the pipe (at
// most 4096 bytes); the child ends with _exit, running nothing of the
// parent's test framework.
template <typename Body>
std::string in_child(Body body) {
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string out = body();
        const ssize_t written = write(fds[1], out.data(), out.size());
        _exit(written == static_cast<ssize_t>(out.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        got.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return got;
}

std::string draw(std::size_t n) {
    std::string out(n, '\0');
    EXPECT_TRUE(seal::random_bytes(reinterpret_cast<std::uint8_t*>(out.data()), n));
    return out;
}

TEST(RandomForkTest, AChildAndItsParentSealTheSameValueWithDifferentIvs) {
    std::uint8_t sk[32];
    std::uint8_t pk[32];
    ASSERT_TRUE(seal::os_random_bytes(sk, sizeof sk));
    seal::x25519_scalarmult_base(pk, sk);
    seal::LogDataCrypto crypto(seal::bin2hex(pk, sizeof pk), "tarvklog");
    // The exchange and the generator set up before the fork, as in a
    // program that logs, then starts a child that logs too.
    ASSERT_EQ(tarvik::test::open_sealed(crypto.protect("before"), sk, "tarvklog"), "before");

    const std::string child = in_child([&crypto] { return crypto.protect("same value"); });
    const std::string parent = crypto.protect("same value");
    ASSERT_EQ(child.size(), parent.size());
    EXPECT_EQ(child.substr(0, 6 + 64), parent.substr(0, 6 + 64)); // one exchange
    EXPECT_NE(child.substr(6 + 64), parent.substr(6 + 64));
    EXPECT_EQ(tarvik::test::open_sealed(child, sk, "tarvklog"), "same value");
    EXPECT_EQ(tarvik::test::open_sealed(parent, sk, "tarvklog"), "same value");
}

TEST(RandomForkTest, TwoChildrenOfOneParentDrawOtherBytesThanItAndEachOther) {
    draw(100); // seeded, and part of the pool used
    const std::string first = in_child([] { return draw(64); });
    const std::string second = in_child([] { return draw(64) + draw(300); });
    const std::string parent = draw(64);
    ASSERT_EQ(first.size(), 64u);
    ASSERT_EQ(second.size(), 364u);
    EXPECT_NE(first, parent);
    EXPECT_NE(second.substr(0, 64), parent);
    EXPECT_NE(first, second.substr(0, 64));
    // A grandchild too: the number of forks, not the first one only.
    const std::string grandchild = in_child([] { return in_child([] { return draw(64); }); });
    EXPECT_EQ(grandchild.size(), 64u);
    EXPECT_NE(grandchild, draw(64));
}

} // namespace
