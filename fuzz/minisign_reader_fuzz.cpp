// Arbitrary text through the .minisig and public-key readers. Nothing may
// crash; what is accepted is in its one canonical form (written back, it
// reads the same, and its base64 lines are exactly what was read); what is
// refused says why; checking an accepted signature gives one log line.
#include "minisign/minisign.h"

#include "fuzz_require.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ms = tarvik::minisign;

namespace {

using tarvik::fuzz::require;

std::string base64(const std::uint8_t* bytes, std::size_t size) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < size; i += 3) {
        const std::size_t n = size - i < 3 ? size - i : 3;
        std::uint32_t acc = 0;
        for (std::size_t j = 0; j < 3; ++j) {
            acc = acc << 8 | (j < n ? bytes[i + j] : 0u);
        }
        for (std::size_t j = 0; j < 4; ++j) {
            out += j <= n ? alphabet[(acc >> (18 - 6 * j)) & 63] : '=';
        }
    }
    return out;
}

std::string signature_line(const ms::signature& sig) {
    std::uint8_t raw[74];
    raw[0] = 'E';
    raw[1] = sig.prehashed ? 'D' : 'd';
    std::copy(sig.key_id.begin(), sig.key_id.end(), raw + 2);
    std::copy(sig.sig.begin(), sig.sig.end(), raw + 10);
    return base64(raw, sizeof raw);
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

bool one_line(const std::string& s) {
    return !s.empty() && s.find('\n') == std::string::npos;
}

void check_signature(std::string_view text) {
    std::string error;
    const auto sig = ms::parse_signature(text, error);
    if (!sig) {
        require(!error.empty());
        return;
    }
    require(text.size() <= ms::MAX_SIGNATURE_FILE_SIZE);
    require(sig->algorithm() == "ED" || sig->algorithm() == "Ed");
    for (const std::string* comment : {&sig->untrusted_comment, &sig->trusted_comment}) {
        require(comment->find('\n') == std::string::npos);
        require(comment->find('\0') == std::string::npos);
    }
    const std::string line = signature_line(*sig);
    const std::string global = base64(sig->global_sig.data(), sig->global_sig.size());
    require(text.find(line) != std::string_view::npos);
    require(text.find(global) != std::string_view::npos);

    const std::string rewritten = "untrusted comment: " + sig->untrusted_comment + "\n" + line +
                                  "\ntrusted comment: " + sig->trusted_comment + "\n" + global +
                                  "\n";
    std::string again_error;
    const auto again = ms::parse_signature(rewritten, again_error);
    require(again.has_value());
    require(again->prehashed == sig->prehashed && again->key_id == sig->key_id &&
            again->sig == sig->sig && again->global_sig == sig->global_sig &&
            again->trusted_comment == sig->trusted_comment);

    // Under the signature's own key id, with the text as the message: no
    // forgery is expected, only a well-formed verdict.
    ms::public_key key;
    key.key_id = sig->key_id;
    std::copy(sig->sig.begin(), sig->sig.begin() + 32, key.key.begin());
    const auto result = ms::verify_message(
        key, *sig, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    require(result.status != ms::verify_status::VERIFIED);
    require(one_line(result.message));
    require(result.trusted_comment.empty());
}

void check_public_key(std::string_view text) {
    std::string error;
    const auto key = ms::parse_public_key(text, error);
    if (!key) {
        require(!error.empty());
        return;
    }
    std::uint8_t raw[42];
    raw[0] = 'E';
    raw[1] = 'd';
    std::copy(key->key_id.begin(), key->key_id.end(), raw + 2);
    std::copy(key->key.begin(), key->key.end(), raw + 10);
    require(trimmed(text) == base64(raw, sizeof raw));
    require(ms::key_id_hex(key->key_id).size() == 16);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_signature(text);
    check_public_key(text);
    // The second line of a .pub file, as a product build's setting holds it.
    const std::size_t newline = text.find('\n');
    if (newline != std::string_view::npos) {
        check_public_key(text.substr(newline + 1));
    }
    return 0;
}
