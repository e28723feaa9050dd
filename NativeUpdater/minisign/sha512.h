// SHA-512 (FIPS 180-4), streamed: the hash Ed25519 is built on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarvik::minisign {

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
    void compress(const std::uint8_t* block);

    std::array<std::uint64_t, 8> state_;
    std::array<std::uint8_t, 128> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t total_ = 0; // bytes; messages beyond 2^61 bytes are not a concern here
};

} // namespace tarvik::minisign
