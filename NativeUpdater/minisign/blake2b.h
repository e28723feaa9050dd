// BLAKE2b (RFC 7693), streamed: what minisign's "ED" signatures hash the
// signed file with (BLAKE2b-512, no key). Keys and shorter digests are there
// for the published test vectors.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarvik::minisign {

namespace detail {
struct hash_pair; // sha512.h
}

class blake2b {
public:
    static constexpr std::size_t MAX_DIGEST_SIZE = 64;
    static constexpr std::size_t MAX_KEY_SIZE = 64;
    static constexpr std::size_t BLOCK_SIZE = 128;
    using digest512 = std::array<std::uint8_t, MAX_DIGEST_SIZE>;

    // A digest of `digest_size` bytes (1..64) under `key` (0..64 bytes);
    // sizes out of range are clamped into it.
    explicit blake2b(std::size_t digest_size = MAX_DIGEST_SIZE, const std::uint8_t* key = nullptr,
                     std::size_t key_size = 0);

    void update(const void* data, std::size_t size);
    // Writes digest_size bytes to `out`; the object must not be used
    // afterwards.
    void final(std::uint8_t* out);

    static digest512 hash512(const void* data, std::size_t size);

private:
    friend struct detail::hash_pair;

    std::array<std::uint64_t, 8> state_;
    std::array<std::uint64_t, 2> counter_{};
    std::array<std::uint8_t, BLOCK_SIZE> buffer_{};
    std::size_t buffered_ = 0;
    std::size_t digest_size_;
};

} // namespace tarvik::minisign
