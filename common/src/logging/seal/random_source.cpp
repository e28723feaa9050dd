/*
 * Hands out random bytes from the operating system unless a replacement source is installed, which
 * an atomic flag signals and a mutex guards.
 */
#include "logging/seal/random_source.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace logging::seal {
namespace {

struct Override {
    std::mutex mutex;
    RandomSource source;
    // Lets the normal case (no override) skip the lock.
    std::atomic<bool> active{false};
};

Override& override_slot() {
    static Override slot;
    return slot;
}

} // namespace

bool random_bytes(std::uint8_t* out, std::size_t len) {
    Override& slot = override_slot();
    if (slot.active.load(std::memory_order_acquire)) {
        RandomSource source;
        {
            std::lock_guard<std::mutex> lock(slot.mutex);
            // The copy is called after the lock is released, so a source may itself call
            // set_random_source() without deadlock.
            source = slot.source;
        }
        // The override can be removed between the flag test and the lock, and calling an empty
        // std::function throws.
        if (source)
            return source(out, len);
    }
    return os_random_bytes(out, len);
}

RandomSource set_random_source(RandomSource source) {
    Override& slot = override_slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    const bool active = static_cast<bool>(source);
    std::swap(slot.source, source);
    slot.active.store(active, std::memory_order_release);
    return source;
}

} // namespace logging::seal
