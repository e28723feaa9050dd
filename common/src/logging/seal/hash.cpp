/*
 * Absorbs bytes into a Gimli state 16 at a time and squeezes digests or subkeys out of it. A
 * HashState goes through init() or init_with_tweak(), then update() as often as needed, then
 * finish() once. Both init forms share start(), which resets the state before absorbing the
 * parameters. hash() and kdf_derive_from_key() run that sequence on a local object whose
 * destructor wipes the state.
 */
#include "logging/seal/hash.h"

#include "logging/seal/bytes.h"

#include <algorithm>

namespace logging::seal {

HashState::~HashState() {
    secure_zero(state_, sizeof state_);
}

bool HashState::init(std::string_view context, const std::uint8_t* key) {
    return start(context, 'k', nullptr, key);
}

bool HashState::init_with_tweak(std::string_view context, std::uint64_t tweak,
                                const std::uint8_t* key) {
    return start(context, 't', &tweak, key);
}

bool HashState::start(std::string_view context, char kind, const std::uint64_t* tweak,
                      const std::uint8_t* key) {
    if (context.size() != CONTEXT_BYTES)
        return false;
    std::fill(std::begin(state_), std::end(state_), std::uint8_t{0});
    offset_ = 0;

    // The parameter block: a length-prefixed "kmac"/"tmac" tag, the context,
    // then the optional key and tweak, each in whole 16-byte pieces.
    std::uint8_t block[80] = {};
    std::size_t len = 0;
    block[len++] = 4;
    block[len++] = static_cast<std::uint8_t>(kind);
    block[len++] = 'm';
    block[len++] = 'a';
    block[len++] = 'c';
    block[len++] = static_cast<std::uint8_t>(CONTEXT_BYTES);
    std::copy(context.begin(), context.end(), block + len);
    // The tag took 5 bytes and the context length 1; 8 bytes of context and 2 zero bytes bring len
    // to 16, where the key piece starts.
    len += CONTEXT_BYTES + 2;
    if (key != nullptr) {
        block[len] = static_cast<std::uint8_t>(HASH_KEY_BYTES);
        std::copy(key, key + HASH_KEY_BYTES, block + len + 1);
        // The length byte and the 32 key bytes make 33, rounded up to 48. Without a key, a zero
        // length byte heads a single 16-byte piece instead.
        len += 48;
    } else {
        len += 16;
    }
    if (tweak != nullptr) {
        block[len] = 8;
        store64_le(block + len + 1, *tweak);
        // With key and tweak, len reaches 16 + 48 + 16 = 80, the full size of block.
        len += 16;
    }
    update(block, len);
    secure_zero(block, sizeof block);
    return true;
}

void HashState::update(const std::uint8_t* data, std::size_t len) {
    for (std::size_t i = 0; i < len; ++i) {
        state_[offset_++] ^= data[i];
        // Wrapping here keeps offset_ within 0..15 between calls, which gimli_pad() relies on in
        // finish().
        if (offset_ == GIMLI_RATE_BYTES) {
            gimli_permute(state_, GimliTag::NONE);
            offset_ = 0;
        }
    }
}

bool HashState::finish(std::uint8_t* out, std::size_t out_len) {
    if (out_len < HASH_MIN_BYTES || out_len > HASH_MAX_BYTES)
        return false;
    // The output length is part of the input, so outputs of different
    // lengths are unrelated.
    std::uint8_t trailer[4];
    std::size_t trailer_len;
    // An out_len of 64 gives the bytes 1, 64, 0; 300 gives 2, 44, 1, 0, since 300 = 256 + 44.
    if (out_len < 256) {
        trailer[0] = 1;
        trailer[1] = static_cast<std::uint8_t>(out_len);
        trailer[2] = 0;
        trailer_len = 3;
    } else {
        trailer[0] = 2;
        trailer[1] = static_cast<std::uint8_t>(out_len & 0xff);
        trailer[2] = static_cast<std::uint8_t>(out_len >> 8);
        trailer[3] = 0;
        trailer_len = 4;
    }
    update(trailer, trailer_len);
    gimli_pad(state_, offset_, PAD_DOMAIN_XOF);
    for (std::size_t done = 0; done < out_len;) {
        // The first permutation mixes in the padded block; 40 bytes of output take three, the last
        // supplying 8.
        gimli_permute(state_, GimliTag::NONE);
        const std::size_t n = std::min(GIMLI_RATE_BYTES, out_len - done);
        std::copy(state_, state_ + n, out + done);
        done += n;
    }
    return true;
}

bool hash(std::uint8_t* out, std::size_t out_len, const std::uint8_t* msg, std::size_t msg_len,
          std::string_view context, const std::uint8_t* key) {
    HashState st;
    if (!st.init(context, key))
        return false;
    st.update(msg, msg_len);
    return st.finish(out, out_len);
}

bool kdf_derive_from_key(std::uint8_t* subkey, std::size_t subkey_len, std::uint64_t subkey_id,
                         std::string_view context, const std::uint8_t* key) {
    HashState st;
    // A null key is refused here because start() would take it as the unkeyed form.
    if (key == nullptr || !st.init_with_tweak(context, subkey_id, key))
        return false;
    return st.finish(subkey, subkey_len);
}

} // namespace logging::seal
