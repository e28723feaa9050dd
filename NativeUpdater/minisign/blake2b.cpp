#include "minisign/blake2b.h"

#include "minisign/blake2b_compress.h"
#include "minisign/sha512.h"

#include <algorithm>
#include <cstring>

namespace tarvik::minisign {

namespace {

using detail::BLAKE2B_IV;

// n must stay within 1..63: a shift by 64 would be undefined.
inline std::uint64_t rotr(std::uint64_t x, unsigned n) {
    return (x >> n) | (x << (64 - n));
}

// Copying instead of casting the pointer allows input at any alignment.
inline std::uint64_t load_le64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8); // the targets are little-endian
    return v;
}

// The whole compression function with the message schedule spelled out:
// the working words are locals the compiler keeps in registers and every
// message index is a constant, which is what makes hashing a large download
// fast. The message word goes into `a` before `b` does: `a` is ready first,
// so that addition stays off the chain of dependent steps.
#define TARVIK_B2B_G(a, b, c, d, x, y)                                                             \
    a = a + (x) + b;                                                                               \
    d = rotr(d ^ a, 32);                                                                           \
    c = c + d;                                                                                     \
    b = rotr(b ^ c, 24);                                                                           \
    a = a + (y) + b;                                                                               \
    d = rotr(d ^ a, 16);                                                                           \
    c = c + d;                                                                                     \
    b = rotr(b ^ c, 63);

// The first four steps mix the columns of the 4x4 working state, the last four its diagonals. v0
// to v15 and m are taken from the scope that expands the macro.
#define TARVIK_B2B_ROUND(s0, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11, s12, s13, s14, s15)     \
    TARVIK_B2B_G(v0, v4, v8, v12, m[s0], m[s1])                                                    \
    TARVIK_B2B_G(v1, v5, v9, v13, m[s2], m[s3])                                                    \
    TARVIK_B2B_G(v2, v6, v10, v14, m[s4], m[s5])                                                   \
    TARVIK_B2B_G(v3, v7, v11, v15, m[s6], m[s7])                                                   \
    TARVIK_B2B_G(v0, v5, v10, v15, m[s8], m[s9])                                                   \
    TARVIK_B2B_G(v1, v6, v11, v12, m[s10], m[s11])                                                 \
    TARVIK_B2B_G(v2, v7, v8, v13, m[s12], m[s13])                                                  \
    TARVIK_B2B_G(v3, v4, v9, v14, m[s14], m[s15])

} // namespace

namespace detail {

// t0 and t1 are the low and high halves of the byte count up to and including this block, padding
// excluded.
void blake2b_compress(std::uint64_t* h, const std::uint8_t* block, std::uint64_t t0,
                      std::uint64_t t1, bool last) {
    std::uint64_t m[16];
    for (int i = 0; i < 16; ++i) {
        m[i] = load_le64(block + 8 * i);
    }
    std::uint64_t v0 = h[0], v1 = h[1], v2 = h[2], v3 = h[3];
    std::uint64_t v4 = h[4], v5 = h[5], v6 = h[6], v7 = h[7];
    std::uint64_t v8 = BLAKE2B_IV[0], v9 = BLAKE2B_IV[1], v10 = BLAKE2B_IV[2], v11 = BLAKE2B_IV[3];
    std::uint64_t v12 = BLAKE2B_IV[4] ^ t0, v13 = BLAKE2B_IV[5] ^ t1;
    // Inverting this word sets the closing block apart from an ordinary one with the same bytes
    // and count.
    std::uint64_t v14 = last ? ~BLAKE2B_IV[6] : BLAKE2B_IV[6], v15 = BLAKE2B_IV[7];

    // Twelve rounds share ten message orders, so the last two rows repeat the first two.
    TARVIK_B2B_ROUND(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)
    TARVIK_B2B_ROUND(14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3)
    TARVIK_B2B_ROUND(11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4)
    TARVIK_B2B_ROUND(7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8)
    TARVIK_B2B_ROUND(9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13)
    TARVIK_B2B_ROUND(2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9)
    TARVIK_B2B_ROUND(12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11)
    TARVIK_B2B_ROUND(13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10)
    TARVIK_B2B_ROUND(6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5)
    TARVIK_B2B_ROUND(10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0)
    TARVIK_B2B_ROUND(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)
    TARVIK_B2B_ROUND(14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3)

    h[0] ^= v0 ^ v8;
    h[1] ^= v1 ^ v9;
    h[2] ^= v2 ^ v10;
    h[3] ^= v3 ^ v11;
    h[4] ^= v4 ^ v12;
    h[5] ^= v5 ^ v13;
    h[6] ^= v6 ^ v14;
    h[7] ^= v7 ^ v15;
}

#undef TARVIK_B2B_ROUND
#undef TARVIK_B2B_G

void blake2b_compress_blocks_portable(std::uint64_t* state, std::uint64_t* counter,
                                      const std::uint8_t* blocks, std::size_t count) {
    for (; count > 0; --count, blocks += 128) {
        // The count must include the block before that block is compressed.
        counter[0] += 128;
        // The low word wrapped exactly when it ends below the 128 just added: 2^64 - 128 becomes
        // 0, and 1 is carried.
        counter[1] += counter[0] < 128;
        blake2b_compress(state, blocks, counter[0], counter[1], false);
    }
}

} // namespace detail

blake2b::blake2b(std::size_t digest_size, const std::uint8_t* key, std::size_t key_size)
    : digest_size_(std::clamp<std::size_t>(digest_size, 1, MAX_DIGEST_SIZE)) {
    // Settled first because the length also goes into state_[0]; a null key counts as length 0.
    key_size = key == nullptr ? 0 : std::min(key_size, MAX_KEY_SIZE);
    // With the defaults, 64 bytes and no key, the value mixed into the first word is 0x01010040.
    std::copy(std::begin(BLAKE2B_IV), std::end(BLAKE2B_IV), state_.begin());
    // Parameter block: digest length, key length, fanout 1, depth 1.
    state_[0] ^= 0x01010000 ^ (static_cast<std::uint64_t>(key_size) << 8) ^ digest_size_;
    if (key != nullptr && key_size > 0) {
        std::memcpy(buffer_.data(), key, key_size);
        // The key block is only marked full, not compressed, so that final() can still close on it
        // when no data follows.
        buffered_ = BLOCK_SIZE; // the key is a block of its own, zero-padded
    }
}

void blake2b::update(const void* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    const auto* in = static_cast<const std::uint8_t*>(data);
    // The last block is compressed only in final(), flagged as such, so a
    // full buffer is kept until more input proves it is not the last.
    if (buffered_ > 0) {
        // With 100 bytes buffered and 300 arriving, 28 fill the block, two more blocks are
        // compressed in place and 16 bytes are kept.
        const std::size_t take = std::min(size, BLOCK_SIZE - buffered_);
        std::memcpy(buffer_.data() + buffered_, in, take);
        buffered_ += take;
        in += take;
        size -= take;
        if (size == 0) {
            return;
        }
        detail::blake2b_compress_blocks_portable(state_.data(), counter_.data(), buffer_.data(), 1);
        buffered_ = 0;
    }
    if (size > BLOCK_SIZE) {
        // Subtracting 1 holds back at least one byte: 256 bytes give one block and keep 128, 257
        // give two and keep 1.
        const std::size_t blocks = (size - 1) / BLOCK_SIZE;
        detail::compress_blocks_function()(state_.data(), counter_.data(), in, blocks);
        in += blocks * BLOCK_SIZE;
        size -= blocks * BLOCK_SIZE;
    }
    // Between 1 and 128 bytes are left here, so they fit the buffer.
    std::memcpy(buffer_.data(), in, size);
    buffered_ = size;
}

void blake2b::final(std::uint8_t* out) {
    // Only real bytes are counted, not the zeros added below.
    counter_[0] += buffered_;
    counter_[1] += counter_[0] < buffered_;
    // Clears what an earlier, longer fill left behind; a full buffer needs no padding and the
    // length is then 0.
    std::memset(buffer_.data() + buffered_, 0, BLOCK_SIZE - buffered_);
    detail::blake2b_compress(state_.data(), buffer_.data(), counter_[0], counter_[1], true);
    std::uint8_t bytes[MAX_DIGEST_SIZE];
    std::memcpy(bytes, state_.data(), sizeof bytes); // little-endian words
    // A shorter digest is the leading part of the 64 state bytes.
    std::memcpy(out, bytes, digest_size_);
}

void detail::hash_pair::update(sha512& sha, blake2b& blake, const std::uint8_t* data,
                               std::size_t size) {
    const pair_blocks_fn paired = pair_blocks_function();
    if (paired == nullptr || size < 4 * blake2b::BLOCK_SIZE) { // a few blocks: not worth it
        sha.update(data, size);
        blake.update(data, size);
        return;
    }
    // Each hash first to where it takes whole blocks straight from `data`:
    // SHA-512 with its buffer empty, BLAKE2b with its buffer empty too
    // (a full one is compressed now, as update() would on more input).
    const std::size_t sha_start = (sha.buffer_.size() - sha.buffered_) % sha.buffer_.size();
    sha.update(data, sha_start);
    const std::size_t blake_start = (blake2b::BLOCK_SIZE - blake.buffered_) % blake2b::BLOCK_SIZE;
    blake.update(data, blake_start);
    if (blake.buffered_ == blake2b::BLOCK_SIZE) {
        detail::blake2b_compress_blocks_portable(blake.state_.data(), blake.counter_.data(),
                                                 blake.buffer_.data(), 1);
        blake.buffered_ = 0;
    }
    // BLAKE2b keeps its last block for final(), so one byte stays back.
    const std::size_t blocks = std::min((size - sha_start) / sha.buffer_.size(),
                                        (size - blake_start - 1) / blake2b::BLOCK_SIZE);
    paired(sha.state_.data(), data + sha_start, blake.state_.data(), blake.counter_.data(),
           data + blake_start, blocks);
    sha.total_ += blocks * sha.buffer_.size();
    const std::size_t done = blocks * blake2b::BLOCK_SIZE;
    sha.update(data + sha_start + done, size - sha_start - done);
    blake.update(data + blake_start + done, size - blake_start - done);
}

blake2b::digest512 blake2b::hash512(const void* data, std::size_t size) {
    blake2b h;
    h.update(data, size);
    digest512 out;
    h.final(out.data());
    return out;
}

} // namespace tarvik::minisign
