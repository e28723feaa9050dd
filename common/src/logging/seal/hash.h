// libhydrogen's Gimli-based hash (hydro_hash_*) and key derivation
// (hydro_kdf_derive_from_key), byte for byte.
//
// Every hash is bound to an 8-byte context. "No key" and "a key of 32 zero
// bytes" are different hashes. Output lengths are 16..65535 bytes; other
// lengths, and contexts that are not 8 bytes long, fail (false).
#pragma once

#include "logging/seal/gimli.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace logging::seal {

constexpr std::size_t CONTEXT_BYTES = 8;
constexpr std::size_t HASH_KEY_BYTES = 32;
constexpr std::size_t HASH_MIN_BYTES = 16;
constexpr std::size_t HASH_MAX_BYTES = 65535;
constexpr std::size_t KDF_KEY_BYTES = 32;

// Incremental form. Chunking of update() calls does not change the result.
class HashState {
public:
    HashState() = default;
    ~HashState();
    HashState(const HashState&) = delete;
    HashState& operator=(const HashState&) = delete;

    // key: HASH_KEY_BYTES bytes, or nullptr for the unkeyed hash.
    bool init(std::string_view context, const std::uint8_t* key);
    // The tweaked form that the key derivation uses.
    bool init_with_tweak(std::string_view context, std::uint64_t tweak, const std::uint8_t* key);
    void update(const std::uint8_t* data, std::size_t len);
    // Writes out_len bytes. The state is spent afterwards.
    bool finish(std::uint8_t* out, std::size_t out_len);

private:
    bool start(std::string_view context, char kind, const std::uint64_t* tweak,
               const std::uint8_t* key);

    std::uint8_t state_[GIMLI_STATE_BYTES] = {};
    std::size_t offset_ = 0;
};

// One-shot hash of msg.
bool hash(std::uint8_t* out, std::size_t out_len, const std::uint8_t* msg, std::size_t msg_len,
          std::string_view context, const std::uint8_t* key);

// Subkey number subkey_id of a KDF_KEY_BYTES master key.
bool kdf_derive_from_key(std::uint8_t* subkey, std::size_t subkey_len, std::uint64_t subkey_id,
                         std::string_view context, const std::uint8_t* key);

} // namespace logging::seal
