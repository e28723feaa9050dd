/*
 * Seals and opens messages in two passes over a sponge state, Duplex. The first pass runs over the
 * random IV and the message and yields a synthetic IV (SIV); the second starts afresh from the
 * SIV, encrypts, and yields the tag. The output is SIV, tag, ciphertext in that order, so opening
 * needs just the second pass: set up from the stored SIV, decrypt, compare tags. Context, message
 * id and key must be the same on both sides, and none of them is stored in the output.
 */
#include "logging/seal/secretbox.h"

#include "logging/seal/bytes.h"
#include "logging/seal/gimli.h"
#include "logging/seal/hash.h"
#include "logging/seal/random_source.h"

#include <algorithm>

namespace logging::seal {
namespace {

// Call setup() first, as st_ has no initial value, then one of absorb(), encrypt() or decrypt(),
// then finalize(); after that capacity() holds the SIV or the tag.
class Duplex {
public:
    ~Duplex() { secure_zero(st_, sizeof st_); }

    // Context block, both key halves, then the 20-byte IV (or SIV) and the
    // message id.
    void setup(std::string_view context, const std::uint8_t* key, const std::uint8_t* iv,
               std::uint64_t msg_id, GimliTag key_tag) {
        std::fill(std::begin(st_), std::end(st_), std::uint8_t{0});
        // These 8 bytes and the 8 of the context fill the 16-byte rate exactly. The whole context
        // is copied unchecked, so the callers test its size beforehand.
        static const std::uint8_t prefix[8] = {6, 's', 'b', 'x', '2', '5', '6', 8};
        std::copy(prefix, prefix + 8, st_);
        std::copy(context.begin(), context.end(), st_ + 8);
        gimli_permute(st_, GimliTag::HEADER);

        xor_rate(key, 16);
        gimli_permute(st_, key_tag);
        xor_rate(key + 16, 16);
        gimli_permute(st_, key_tag);

        // The length byte and 15 IV bytes fill one block; the other 5 of the 20 go into the next.
        st_[0] ^= static_cast<std::uint8_t>(SECRETBOX_IV_BYTES);
        for (int i = 0; i < 15; ++i)
            st_[1 + i] ^= iv[i];
        gimli_permute(st_, GimliTag::HEADER);

        for (int i = 0; i < 5; ++i)
            st_[i] ^= iv[15 + i];
        std::uint8_t id[8];
        store64_le(id, msg_id);
        for (int i = 0; i < 8; ++i)
            st_[4 + i] ^= id[i];
        gimli_permute(st_, GimliTag::HEADER);
    }

    // Pass 1: absorbs the message into the state.
    void absorb(const std::uint8_t* m, std::size_t len) {
        std::size_t i = 0;
        for (; i + GIMLI_RATE_BYTES <= len; i += GIMLI_RATE_BYTES) {
            xor_rate(m + i, GIMLI_RATE_BYTES);
            gimli_permute(st_, GimliTag::PAYLOAD);
        }
        // r is 0..15, and a padded block follows even when r is 0: 32 bytes take two full blocks
        // and one of padding alone, while 40 bytes leave r = 8.
        const std::size_t r = len - i;
        xor_rate(m + i, r);
        gimli_pad(st_, r, PAD_DOMAIN_XOF);
        gimli_permute(st_, GimliTag::PAYLOAD);
    }

    // Pass 2: the rate is the key stream; the state takes the ciphertext.
    void encrypt(std::uint8_t* out, const std::uint8_t* m, std::size_t len) {
        std::size_t i = 0;
        for (; i + GIMLI_RATE_BYTES <= len; i += GIMLI_RATE_BYTES) {
            // The ciphertext byte also stays in the state, so later key stream and the tag depend
            // on it.
            for (std::size_t j = 0; j < GIMLI_RATE_BYTES; ++j)
                out[i + j] = st_[j] = static_cast<std::uint8_t>(st_[j] ^ m[i + j]);
            gimli_permute(st_, GimliTag::PAYLOAD);
        }
        const std::size_t r = len - i;
        for (std::size_t j = 0; j < r; ++j)
            out[i + j] = st_[j] = static_cast<std::uint8_t>(st_[j] ^ m[i + j]);
        gimli_pad(st_, r, PAD_DOMAIN_AEAD);
        gimli_permute(st_, GimliTag::PAYLOAD);
    }

    void decrypt(std::uint8_t* out, const std::uint8_t* c, std::size_t len) {
        std::size_t i = 0;
        for (; i + GIMLI_RATE_BYTES <= len; i += GIMLI_RATE_BYTES) {
            for (std::size_t j = 0; j < GIMLI_RATE_BYTES; ++j) {
                out[i + j] = static_cast<std::uint8_t>(st_[j] ^ c[i + j]);
                // The state must take the ciphertext byte, as in encrypt(), or later blocks and
                // the tag would differ. c is read again after out is written, so the two must not
                // be the same buffer.
                st_[j] = c[i + j];
            }
            gimli_permute(st_, GimliTag::PAYLOAD);
        }
        const std::size_t r = len - i;
        for (std::size_t j = 0; j < r; ++j) {
            out[i + j] = static_cast<std::uint8_t>(st_[j] ^ c[i + j]);
            st_[j] = c[i + j];
        }
        gimli_pad(st_, r, PAD_DOMAIN_AEAD);
        gimli_permute(st_, GimliTag::PAYLOAD);
    }

    // The key goes into the capacity twice; the tag is then read from it.
    void finalize(const std::uint8_t* key, GimliTag tag) {
        for (int round = 0; round < 2; ++round) {
            for (std::size_t i = 0; i < SECRETBOX_KEY_BYTES; ++i)
                st_[GIMLI_RATE_BYTES + i] ^= key[i];
            gimli_permute(st_, tag);
        }
    }

    const std::uint8_t* capacity() const { return st_ + GIMLI_RATE_BYTES; }

private:
    // len must be at most 16; more would spill into the capacity.
    void xor_rate(const std::uint8_t* p, std::size_t len) {
        for (std::size_t i = 0; i < len; ++i)
            st_[i] ^= p[i];
    }

    std::uint8_t st_[GIMLI_STATE_BYTES];
};

} // namespace

bool secretbox_encrypt_with_iv(std::uint8_t* c, const std::uint8_t* msg, std::size_t msg_len,
                               std::uint64_t msg_id, std::string_view context,
                               const std::uint8_t key[SECRETBOX_KEY_BYTES],
                               const std::uint8_t iv[SECRETBOX_IV_BYTES]) {
    if (context.size() != CONTEXT_BYTES)
        return false;
    // The SIV depends on the message as well as on the IV; repeating all inputs repeats the output
    // exactly.
    std::uint8_t siv[SECRETBOX_SIV_BYTES];
    {
        Duplex d;
        d.setup(context, key, iv, msg_id, GimliTag::KEY0);
        d.absorb(msg, msg_len);
        d.finalize(key, GimliTag::FINAL0);
        std::copy(d.capacity(), d.capacity() + SECRETBOX_SIV_BYTES, siv);
    }
    Duplex d;
    d.setup(context, key, siv, msg_id, GimliTag::KEY);
    d.encrypt(c + SECRETBOX_HEADER_BYTES, msg, msg_len);
    d.finalize(key, GimliTag::FINAL);
    std::copy(siv, siv + SECRETBOX_SIV_BYTES, c);
    std::copy(d.capacity(), d.capacity() + SECRETBOX_MAC_BYTES, c + SECRETBOX_SIV_BYTES);
    return true;
}

bool secretbox_encrypt(std::uint8_t* c, const std::uint8_t* msg, std::size_t msg_len,
                       std::uint64_t msg_id, std::string_view context,
                       const std::uint8_t key[SECRETBOX_KEY_BYTES]) {
    std::uint8_t iv[SECRETBOX_IV_BYTES];
    if (!random_bytes(iv, sizeof iv))
        return false;
    const bool ok = secretbox_encrypt_with_iv(c, msg, msg_len, msg_id, context, key, iv);
    secure_zero(iv, sizeof iv);
    return ok;
}

bool secretbox_decrypt(std::uint8_t* msg, const std::uint8_t* c, std::size_t c_len,
                       std::uint64_t msg_id, std::string_view context,
                       const std::uint8_t key[SECRETBOX_KEY_BYTES]) {
    // A c_len equal to the header is an empty message and still gets its tag checked; a smaller
    // one would make msg_len wrap.
    if (c_len < SECRETBOX_HEADER_BYTES || context.size() != CONTEXT_BYTES)
        return false;
    const std::size_t msg_len = c_len - SECRETBOX_HEADER_BYTES;
    Duplex d;
    d.setup(context, key, c, msg_id, GimliTag::KEY);
    d.decrypt(msg, c + SECRETBOX_HEADER_BYTES, msg_len);
    d.finalize(key, GimliTag::FINAL);
    // The tag is known only after the whole ciphertext has been processed, so the plaintext is
    // already in msg by now; on a mismatch it is wiped before the caller can use it.
    if (!equal_constant_time(d.capacity(), c + SECRETBOX_SIV_BYTES, SECRETBOX_MAC_BYTES)) {
        secure_zero(msg, msg_len);
        return false;
    }
    return true;
}

} // namespace logging::seal
