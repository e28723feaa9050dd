#include "logging/seal/random_source.h"

#include <atomic>
#include <cerrno>
#include <pthread.h>
#include <sys/random.h>

namespace logging::seal {
namespace {

std::atomic<std::uint64_t> forks{0};

void count_fork_in_child() {
    forks.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

bool os_random_bytes(std::uint8_t* out, std::size_t len) {
    // getrandom blocks only until the kernel pool is first initialised and
    // may return fewer bytes than asked (large requests, signals).
    std::size_t done = 0;
    while (done < len) {
        const ssize_t n = getrandom(out + done, len - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::uint64_t fork_generation() {
    // Registered before the first generator is seeded, so no fork can copy
    // a seeded generator unseen. The handler runs in the child, before
    // fork() returns there.
    static const bool watching = pthread_atfork(nullptr, nullptr, count_fork_in_child) == 0;
    // Without the handler no fork can be seen: a new number every time
    // makes every draw reseed from the operating system instead.
    if (!watching)
        return forks.fetch_add(1, std::memory_order_relaxed) + 1;
    return forks.load(std::memory_order_relaxed);
}

} // namespace logging::seal
