/*
 * Hashes a byte stream in 128-byte blocks: update() compresses full blocks straight from the input
 * and keeps the remainder in buffer_, and final() pads that remainder, appends the length and
 * writes the state out big-endian. update() leaves buffered_ below 128, so final() has room for
 * its first padding byte.
 */
#include "minisign/sha512.h"

#include "minisign/sha512_rounds.h"

#include <algorithm>
#include <cstring>

namespace tarvik::minisign {

namespace {

void store_be64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<std::uint8_t>(v);
        v >>= 8;
    }
}

} // namespace

sha512::sha512()
    : state_{0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
             0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179} {}

void sha512::compress(const std::uint8_t* block) {
    std::uint64_t w[80];
    detail::sha512_load(block, w);
    std::uint64_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    std::uint64_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    // Each pass runs 16 rounds; the exit at 64 comes before the schedule call, which would
    // otherwise start at word 80, past the end of w.
    for (int i = 0;; i += 16) {
        TARVIK_SHA512_EIGHT_ROUNDS(i)
        TARVIK_SHA512_EIGHT_ROUNDS(i + 8)
        if (i == 64) {
            break;
        }
        detail::sha512_schedule(w, i + 16);
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    state_[5] += f;
    state_[6] += g;
    state_[7] += h;
}

void sha512::update(const void* data, std::size_t size) {
    // Keeps a null pointer with size 0 away from memcpy.
    if (size == 0) {
        return;
    }
    const auto* in = static_cast<const std::uint8_t*>(data);
    total_ += size;
    if (buffered_ > 0) {
        const std::size_t take = std::min(size, buffer_.size() - buffered_);
        std::memcpy(buffer_.data() + buffered_, in, take);
        buffered_ += take;
        in += take;
        size -= take;
        if (buffered_ < buffer_.size()) {
            return;
        }
        compress(buffer_.data());
        buffered_ = 0;
    }
    for (; size >= buffer_.size(); in += buffer_.size(), size -= buffer_.size()) {
        compress(in);
    }
    if (size > 0) {
        std::memcpy(buffer_.data(), in, size);
        buffered_ = size;
    }
}

sha512::digest sha512::final() {
    const std::uint64_t bits = total_ << 3;
    // The three top bits that the shift above drops.
    const std::uint64_t bits_high = total_ >> 61;
    buffer_[buffered_++] = 0x80;
    // The last 16 bytes are for the length. With 111 bytes buffered the 0x80 makes 112 and
    // everything fits; with 112 it makes 113, so this block is zero-filled and the length goes
    // into another.
    if (buffered_ > buffer_.size() - 16) {
        std::memset(buffer_.data() + buffered_, 0, buffer_.size() - buffered_);
        compress(buffer_.data());
        buffered_ = 0;
    }
    std::memset(buffer_.data() + buffered_, 0, buffer_.size() - 16 - buffered_);
    store_be64(buffer_.data() + 112, bits_high);
    store_be64(buffer_.data() + 120, bits);
    compress(buffer_.data());
    digest out;
    for (int i = 0; i < 8; ++i) {
        store_be64(out.data() + 8 * i, state_[i]);
    }
    return out;
}

sha512::digest sha512::hash(const void* data, std::size_t size) {
    sha512 h;
    h.update(data, size);
    return h.final();
}

} // namespace tarvik::minisign
