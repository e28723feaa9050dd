// SHA-512 (FIPS 180-4), streamed: the hash Ed25519 is built on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarvik::minisign {

class blake2b;
class sha512;

namespace detail {
// Hashes one message with SHA-512 and BLAKE2b at once (a legacy signature's
// check needs both): the same as each one's update(), in one pass over the
// bytes and with both compressions in one loop where the processor allows.
struct hash_pair {
    static void update(sha512& sha, blake2b& blake, const std::uint8_t* data, std::size_t size);
};
} // namespace detail

class sha512 {
public:
    static constexpr std::size_t DIGEST_SIZE = 64;
    using digest = std::array<std::uint8_t, DIGEST_SIZE>;

    sha512();
    void update(const void* data, std::size_t size);
    // The hash of everything given to update(); the object must not be used
    // afterwards.
    digest final();

    static digest hash(const void* data, std::size_t size);

private:
    friend struct detail::hash_pair;

    void compress(const std::uint8_t* block);

    std::array<std::uint64_t, 8> state_;
    std::array<std::uint8_t, 128> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t total_ = 0; // bytes; messages beyond 2^61 bytes are not a concern here
};

} // namespace tarvik::minisign
