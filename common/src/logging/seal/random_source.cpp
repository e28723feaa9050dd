#include "logging/seal/random_source.h"

#include "logging/seal/bytes.h"
#include "logging/seal/gimli.h"
#include "logging/seal/gimli_engine.h"

#include <atomic>
#include <cstring>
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

constexpr std::size_t POOL_BYTES = 256;
static_assert(POOL_BYTES % GIMLI_RATE_BYTES == 0, "the pool is whole squeezed blocks");

// Zero-initialised thread storage: no constructor or destructor runs for it.
struct Generator {
    alignas(16) std::uint8_t state[GIMLI_STATE_BYTES];
    alignas(16) std::uint8_t pool[POOL_BYTES];
    std::size_t available; // unused bytes at the end of pool
    std::uint64_t counter;
    std::uint64_t generation; // fork_generation() when seeded
    bool seeded;

    // Rate cleared and the counter put in its place before a permutation:
    // the state can no longer be run back to what was squeezed from it.
    void ratchet(const GimliEngine& engine) {
        std::memset(state, 0, GIMLI_RATE_BYTES);
        store64_le(state, counter++);
        engine.permute(state, static_cast<std::uint8_t>(GimliTag::NONE));
    }

    bool seed(const GimliEngine& engine) {
        const std::uint64_t now = fork_generation();
        std::uint8_t seed_bytes[GIMLI_STATE_BYTES + 8];
        if (!os_random_bytes(seed_bytes, sizeof seed_bytes))
            return false;
        std::memcpy(state, seed_bytes, GIMLI_STATE_BYTES);
        std::memcpy(&counter, seed_bytes + GIMLI_STATE_BYTES, sizeof counter);
        secure_zero(seed_bytes, sizeof seed_bytes);
        engine.permute(state, static_cast<std::uint8_t>(GimliTag::NONE));
        ratchet(engine);
        secure_zero(pool, sizeof pool);
        available = 0;
        generation = now;
        seeded = true;
        return true;
    }

    bool draw(std::uint8_t* out, std::size_t len) {
        const GimliEngine& engine = gimli_engine();
        if (!seeded || generation != fork_generation()) {
            if (!seed(engine))
                return false;
        }
        while (len > 0) {
            if (available == 0) {
                engine.squeeze(state, pool, POOL_BYTES / GIMLI_RATE_BYTES,
                               static_cast<std::uint8_t>(GimliTag::NONE));
                ratchet(engine);
                available = POOL_BYTES;
            }
            const std::size_t n = len < available ? len : available;
            std::uint8_t* from = pool + (POOL_BYTES - available);
            std::memcpy(out, from, n);
            std::memset(from, 0, n);
            out += n;
            len -= n;
            available -= n;
        }
        return true;
    }
};

thread_local Generator generator;

} // namespace

bool random_bytes(std::uint8_t* out, std::size_t len) {
    Override& slot = override_slot();
    if (slot.active.load(std::memory_order_acquire)) {
        RandomSource source;
        {
            std::lock_guard<std::mutex> lock(slot.mutex);
            source = slot.source;
        }
        if (source)
            return source(out, len);
    }
    return generator.draw(out, len);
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
