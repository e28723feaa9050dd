#include "logging/seal/log_data_crypto.h"

#include "logging/seal/bytes.h"
#include "logging/seal/hex.h"
#include "logging/seal/secretbox.h"

#include <vector>

namespace logging::seal {

LogDataCrypto::LogDataCrypto(std::string_view public_key_hex, std::string_view context)
    : public_key_hex_(public_key_hex), context_(context) {}

LogDataCrypto::~LogDataCrypto() = default;

bool LogDataCrypto::ensure_ready() {
    if (ready_.load(std::memory_order_acquire))
        return true;
    const std::uint64_t seen = attempts_.load(std::memory_order_acquire);
    std::lock_guard<std::mutex> lock(setup_mutex_);
    if (ready_.load(std::memory_order_acquire))
        return true;
    // Another thread failed the exchange while this one waited: that was the
    // attempt for this line too.
    if (attempts_.load(std::memory_order_acquire) != seen)
        return false;

    // The key is validated when the build is configured, but a key that does
    // not decode to exactly 32 bytes must still never be used.
    std::uint8_t public_key[KX_PUBLIC_KEY_BYTES];
    bool ok = public_key_hex_.size() == 2 * KX_PUBLIC_KEY_BYTES &&
              hex2bin(public_key, sizeof public_key, public_key_hex_) ==
                  static_cast<long>(KX_PUBLIC_KEY_BYTES);
    if (ok) {
        KxSessionKeys keys;
        ok = kx_n_1(keys, first_packet_, public_key);
        // A context that is not 8 bytes leaves the key unusable, and every
        // line then fails in the secretbox.
        if (ok)
            box_key_.set(context_, keys.tx);
        secure_zero(&keys, sizeof keys);
    }
    attempts_.fetch_add(1, std::memory_order_release);
    if (ok)
        ready_.store(true, std::memory_order_release);
    return ok;
}

std::string LogDataCrypto::protect(std::string_view text) {
    if (!ensure_ready())
        return std::string(DATA_SAVE_FAILED);

    // Most protected values are short: those seal on the stack.
    const std::size_t sealed_len = text.size() + SECRETBOX_HEADER_BYTES;
    std::uint8_t on_stack[512];
    std::vector<std::uint8_t> on_heap;
    std::uint8_t* sealed = on_stack;
    if (sealed_len > sizeof on_stack) {
        on_heap.resize(sealed_len);
        sealed = on_heap.data();
    }
    if (!secretbox_encrypt(sealed, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                           0, box_key_))
        return std::string(DATA_SAVE_FAILED);

    std::string out;
    out.reserve(DATA_PREFIX.size() + 2 * (KX_N_PACKET1_BYTES + sealed_len));
    out.append(DATA_PREFIX);
    append_bin2hex(out, first_packet_, KX_N_PACKET1_BYTES);
    append_bin2hex(out, sealed, sealed_len);
    return out;
}

} // namespace logging::seal
