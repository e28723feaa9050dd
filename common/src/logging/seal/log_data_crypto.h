// The state behind logging::protect_text (internal header).
//
// One LogDataCrypto seals every protected line of a process to one recipient
// public key: the key exchange runs once, on the first protected line, and
// every line is then a fresh secretbox under the exchange's transmit key.
// protect_text uses the process-wide instance built from the build settings;
// tests build their own to replay recorded runs.
#pragma once

#include "logging/seal/kx.h"
#include "logging/seal/secretbox.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace logging::seal {

inline constexpr std::string_view DATA_PREFIX = "[DATA]";
inline constexpr std::string_view DATA_SAVE_FAILED = "[DATA SAVE FAILED]";

class LogDataCrypto {
public:
    // public_key_hex: the recipient's X25519 public key as 64 hex digits.
    // context: the 8-byte secretbox context the recipient opens with.
    LogDataCrypto(std::string_view public_key_hex, std::string_view context);
    ~LogDataCrypto();
    LogDataCrypto(const LogDataCrypto&) = delete;
    LogDataCrypto& operator=(const LogDataCrypto&) = delete;

    // "[DATA]" + hex(packet1) + hex(secretbox(text)), or "[DATA SAVE FAILED]"
    // when the key exchange (or a random draw) fails. Thread-safe.
    std::string protect(std::string_view text);

    bool ready() const { return ready_.load(std::memory_order_acquire); }
    const std::string& public_key_hex() const { return public_key_hex_; }
    const std::string& context() const { return context_; }

private:
    bool ensure_ready();

    const std::string public_key_hex_;
    const std::string context_;

    std::mutex setup_mutex_;
    // Completed key-exchange attempts; lets a thread that waited on the lock
    // take the outcome of the attempt it waited for instead of starting
    // another one.
    std::atomic<std::uint64_t> attempts_{0};
    // Written once under setup_mutex_, then only read.
    std::atomic<bool> ready_{false};
    // The exchange's transmit key, prepared for sealing.
    SecretboxKey box_key_;
    std::uint8_t first_packet_[KX_N_PACKET1_BYTES] = {};
};

// The process-wide instance behind logging::protect_text, built from the
// build settings TARVIK_LOG_DATA_PUBLIC_KEY and TARVIK_LOG_DATA_CONTEXT.
LogDataCrypto& process_log_data_crypto();

} // namespace logging::seal
