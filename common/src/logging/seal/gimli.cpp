#include "logging/seal/gimli.h"

#include "logging/seal/gimli_engine.h"

#include <atomic>

namespace logging::seal {
namespace {

// Set on first use to the fastest supported engine; tests may replace it.
std::atomic<const GimliEngine*> current_engine{nullptr};

const GimliEngine* fastest_engine() {
    static const GimliEngine* const fastest = gimli_supported_engines().front();
    return fastest;
}

} // namespace

const GimliEngine& gimli_engine() {
    const GimliEngine* engine = current_engine.load(std::memory_order_acquire);
    if (engine == nullptr) {
        // Threads that race here all store the same engine.
        engine = fastest_engine();
        current_engine.store(engine, std::memory_order_release);
    }
    return *engine;
}

const GimliEngine* use_gimli_engine(const GimliEngine* engine) {
    const GimliEngine* before = &gimli_engine();
    current_engine.store(engine != nullptr ? engine : fastest_engine(), std::memory_order_release);
    return before;
}

void gimli_permute(std::uint8_t state[GIMLI_STATE_BYTES], GimliTag tag) {
    gimli_engine().permute(state, static_cast<std::uint8_t>(tag));
}

void gimli_pad(std::uint8_t state[GIMLI_STATE_BYTES], std::size_t pos, std::uint8_t domain) {
    // With pos 15 both XORs hit byte 15: PAD_DOMAIN_XOF then gives 0x1f ^ 0x80 = 0x9f.
    state[pos] ^= static_cast<std::uint8_t>((domain << 1) | 1);
    state[GIMLI_RATE_BYTES - 1] ^= 0x80;
}

} // namespace logging::seal
