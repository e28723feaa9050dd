#include "logging/seal/secretbox.h"

#include "logging/seal/bytes.h"
#include "logging/seal/gimli.h"
#include "logging/seal/gimli_engine.h"
#include "logging/seal/hash.h"
#include "logging/seal/random_source.h"

#include <cstring>

namespace logging::seal {
namespace {

constexpr std::uint8_t tag(GimliTag t) {
    return static_cast<std::uint8_t>(t);
}

// The state of one pass. Whoever holds it can seal and open under the key,
// so it is wiped when the pass is over.
struct PassState {
    ~PassState() { secure_zero(bytes, sizeof bytes); }
    alignas(16) std::uint8_t bytes[GIMLI_STATE_BYTES];
};

// The state after the context block and both key blocks.
void start_with_key(const GimliEngine& engine, std::uint8_t st[GIMLI_STATE_BYTES],
                    std::string_view context, const std::uint8_t* key, GimliTag key_tag) {
    static const std::uint8_t prefix[8] = {6, 's', 'b', 'x', '2', '5', '6', 8};
    std::memset(st, 0, GIMLI_STATE_BYTES);
    std::memcpy(st, prefix, sizeof prefix);
    std::memcpy(st + sizeof prefix, context.data(), CONTEXT_BYTES);
    engine.permute(st, tag(GimliTag::HEADER));
    engine.absorb(st, key, SECRETBOX_KEY_BYTES / GIMLI_RATE_BYTES, tag(key_tag));
}

// From the key's prepared state: the 20-byte IV (or SIV) behind its length,
// then its last 5 bytes with the message id over bytes 4..11, as two
// header blocks.
void absorb_iv(const GimliEngine& engine, std::uint8_t st[GIMLI_STATE_BYTES],
               const std::uint8_t* prepared, const std::uint8_t* iv, std::uint64_t msg_id) {
    std::memcpy(st, prepared, GIMLI_STATE_BYTES);
    std::uint8_t blocks[2 * GIMLI_RATE_BYTES] = {};
    blocks[0] = static_cast<std::uint8_t>(SECRETBOX_IV_BYTES);
    std::memcpy(blocks + 1, iv, GIMLI_RATE_BYTES - 1);
    std::memcpy(blocks + GIMLI_RATE_BYTES, iv + GIMLI_RATE_BYTES - 1,
                SECRETBOX_IV_BYTES - (GIMLI_RATE_BYTES - 1));
    std::uint8_t id[8];
    store64_le(id, msg_id);
    for (int i = 0; i < 8; ++i)
        blocks[GIMLI_RATE_BYTES + 4 + i] ^= id[i];
    engine.absorb(st, blocks, 2, tag(GimliTag::HEADER));
}

// The last r (0..15) bytes of a message, padded, as a block XORed into the
// rate: the same as XORing the bytes in and padding the state (gimli_pad).
void absorb_padded_tail(const GimliEngine& engine, std::uint8_t st[GIMLI_STATE_BYTES],
                        const std::uint8_t* tail, std::size_t r, std::uint8_t domain) {
    std::uint8_t block[GIMLI_RATE_BYTES] = {};
    if (r > 0)
        std::memcpy(block, tail, r);
    block[r] ^= static_cast<std::uint8_t>((domain << 1) | 1);
    block[GIMLI_RATE_BYTES - 1] ^= 0x80;
    engine.absorb(st, block, 1, tag(GimliTag::PAYLOAD));
    secure_zero(block, sizeof block);
}

// The key goes into the capacity twice; the tag is then read from it.
void finalize(const GimliEngine& engine, std::uint8_t st[GIMLI_STATE_BYTES],
              const std::uint8_t* key, GimliTag final_tag) {
    engine.absorb_capacity(st, key, tag(final_tag));
    engine.absorb_capacity(st, key, tag(final_tag));
}

// Pass 1: the message absorbed; the SIV is read from the capacity.
void siv_pass(const GimliEngine& engine, const SecretboxKey& key, const std::uint8_t* iv,
              std::uint64_t msg_id, const std::uint8_t* m, std::size_t len,
              std::uint8_t siv[SECRETBOX_SIV_BYTES]) {
    PassState st;
    absorb_iv(engine, st.bytes, key.siv_pass_start(), iv, msg_id);
    const std::size_t full = len / GIMLI_RATE_BYTES;
    engine.absorb(st.bytes, m, full, tag(GimliTag::PAYLOAD));
    absorb_padded_tail(engine, st.bytes, m + full * GIMLI_RATE_BYTES, len % GIMLI_RATE_BYTES,
                       PAD_DOMAIN_XOF);
    finalize(engine, st.bytes, key.key(), GimliTag::FINAL0);
    std::memcpy(siv, st.bytes + GIMLI_RATE_BYTES, SECRETBOX_SIV_BYTES);
}

// Pass 2 (and opening): the rate is the key stream and the state takes the
// ciphertext. XORing the plaintext tail into the rate leaves the ciphertext
// tail there, so the last block is an absorb of the padded plaintext in
// both directions.
void crypt_pass(const GimliEngine& engine, const SecretboxKey& key, const std::uint8_t* siv,
                std::uint64_t msg_id, std::uint8_t* out, const std::uint8_t* in, std::size_t len,
                bool encrypting, std::uint8_t mac[SECRETBOX_MAC_BYTES]) {
    PassState st;
    absorb_iv(engine, st.bytes, key.encryption_pass_start(), siv, msg_id);
    const std::size_t full = len / GIMLI_RATE_BYTES;
    if (encrypting)
        engine.encrypt(st.bytes, out, in, full, tag(GimliTag::PAYLOAD));
    else
        engine.decrypt(st.bytes, out, in, full, tag(GimliTag::PAYLOAD));
    const std::size_t done = full * GIMLI_RATE_BYTES;
    const std::size_t r = len - done;
    for (std::size_t j = 0; j < r; ++j)
        out[done + j] = static_cast<std::uint8_t>(st.bytes[j] ^ in[done + j]);
    absorb_padded_tail(engine, st.bytes, (encrypting ? in : out) + done, r, PAD_DOMAIN_AEAD);
    finalize(engine, st.bytes, key.key(), GimliTag::FINAL);
    std::memcpy(mac, st.bytes + GIMLI_RATE_BYTES, SECRETBOX_MAC_BYTES);
}

} // namespace

SecretboxKey::~SecretboxKey() {
    secure_zero(key_, sizeof key_);
    secure_zero(siv_pass_start_, sizeof siv_pass_start_);
    secure_zero(encryption_pass_start_, sizeof encryption_pass_start_);
}

bool SecretboxKey::set(std::string_view context, const std::uint8_t key[SECRETBOX_KEY_BYTES]) {
    usable_ = context.size() == CONTEXT_BYTES;
    if (!usable_)
        return false;
    const GimliEngine& engine = gimli_engine();
    std::memcpy(key_, key, SECRETBOX_KEY_BYTES);
    start_with_key(engine, siv_pass_start_, context, key_, GimliTag::KEY0);
    start_with_key(engine, encryption_pass_start_, context, key_, GimliTag::KEY);
    return true;
}

bool secretbox_encrypt_with_iv(std::uint8_t* c, const std::uint8_t* msg, std::size_t msg_len,
                               std::uint64_t msg_id, const SecretboxKey& key,
                               const std::uint8_t iv[SECRETBOX_IV_BYTES]) {
    if (!key.usable())
        return false;
    const GimliEngine& engine = gimli_engine();
    std::uint8_t* const siv = c;
    siv_pass(engine, key, iv, msg_id, msg, msg_len, siv);
    crypt_pass(engine, key, siv, msg_id, c + SECRETBOX_HEADER_BYTES, msg, msg_len, true,
               c + SECRETBOX_SIV_BYTES);
    return true;
}

bool secretbox_encrypt(std::uint8_t* c, const std::uint8_t* msg, std::size_t msg_len,
                       std::uint64_t msg_id, const SecretboxKey& key) {
    if (!key.usable())
        return false;
    std::uint8_t iv[SECRETBOX_IV_BYTES];
    if (!random_bytes(iv, sizeof iv))
        return false;
    const bool ok = secretbox_encrypt_with_iv(c, msg, msg_len, msg_id, key, iv);
    secure_zero(iv, sizeof iv);
    return ok;
}

bool secretbox_decrypt(std::uint8_t* msg, const std::uint8_t* c, std::size_t c_len,
                       std::uint64_t msg_id, const SecretboxKey& key) {
    if (c_len < SECRETBOX_HEADER_BYTES || !key.usable())
        return false;
    const std::size_t msg_len = c_len - SECRETBOX_HEADER_BYTES;
    std::uint8_t mac[SECRETBOX_MAC_BYTES];
    crypt_pass(gimli_engine(), key, c, msg_id, msg, c + SECRETBOX_HEADER_BYTES, msg_len, false,
               mac);
    if (!equal_constant_time(mac, c + SECRETBOX_SIV_BYTES, SECRETBOX_MAC_BYTES)) {
        secure_zero(msg, msg_len);
        return false;
    }
    return true;
}

bool secretbox_encrypt(std::uint8_t* c, const std::uint8_t* msg, std::size_t msg_len,
                       std::uint64_t msg_id, std::string_view context,
                       const std::uint8_t key[SECRETBOX_KEY_BYTES]) {
    SecretboxKey prepared;
    return prepared.set(context, key) && secretbox_encrypt(c, msg, msg_len, msg_id, prepared);
}

bool secretbox_encrypt_with_iv(std::uint8_t* c, const std::uint8_t* msg, std::size_t msg_len,
                               std::uint64_t msg_id, std::string_view context,
                               const std::uint8_t key[SECRETBOX_KEY_BYTES],
                               const std::uint8_t iv[SECRETBOX_IV_BYTES]) {
    SecretboxKey prepared;
    return prepared.set(context, key) &&
           secretbox_encrypt_with_iv(c, msg, msg_len, msg_id, prepared, iv);
}

bool secretbox_decrypt(std::uint8_t* msg, const std::uint8_t* c, std::size_t c_len,
                       std::uint64_t msg_id, std::string_view context,
                       const std::uint8_t key[SECRETBOX_KEY_BYTES]) {
    SecretboxKey prepared;
    return prepared.set(context, key) && secretbox_decrypt(msg, c, c_len, msg_id, prepared);
}

} // namespace logging::seal
