/*
 * Parses minisign public keys and signature files and checks messages or files against them. The
 * cheap checks come first: the signature text is parsed, its key id compared and its global
 * signature verified, and only then is the message hashed through message_check. A refusal at any
 * step becomes a verification with a status and a message. verify_file() wraps a path in a reader
 * and shares verify_open_file() with callers that bring a file_reader of their own.
 */
#include "minisign/minisign.h"

#include "minisign/blake2b.h"
#include "minisign/ed25519.h"
#include "minisign/input_file.h"
#include "minisign/printable.h"

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace tarvik::minisign {

namespace {

// Both prefixes end in a space, and the comment starts right after it; a line with the colon but
// no space is refused.
constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
// Reads large enough to keep the system calls out of the way of the hash,
// small enough that the bytes are still in the processor's cache when the
// hash reads them (measured: 1 MiB pieces were slower than 64 or 256 KiB).
constexpr std::size_t READ_CHUNK = 1 << 18;

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Returns a view into the same characters, so it lives no longer than they do. Text of blanks only
// gives an empty view.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && is_blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// '=' gives -1 like any other foreign character, so decode_base64 refuses padding anywhere but in
// its proper place.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

// Standard base64 of exactly out_size bytes, padded, in its one canonical
// form (the unused low bits of the last character zero), as minisign writes
// it; anything else is refused so one signature has one text.
bool decode_base64(std::string_view text, std::uint8_t* out, std::size_t out_size) {
    // Rounded up to whole groups of three bytes: 42 bytes take 14 groups (56 characters), 74 take
    // 25 (100) and 64 take 22 (88).
    const std::size_t groups = (out_size + 2) / 3;
    if (text.size() != groups * 4) {
        return false;
    }
    // How many '=' the last group must end in: 0 for 42 bytes, 1 for 74 and 2 for 64.
    const std::size_t padding = groups * 3 - out_size;
    std::size_t written = 0;
    for (std::size_t g = 0; g < groups; ++g) {
        std::uint32_t acc = 0;
        const bool last = g + 1 == groups;
        for (std::size_t i = 0; i < 4; ++i) {
            const char c = text[4 * g + i];
            if (last && i >= 4 - padding) {
                if (c != '=') {
                    return false;
                }
                // Padding still shifts, so the data bytes stay at the top of the 24 bits where the
                // output loop expects them.
                acc <<= 6;
                continue;
            }
            const int v = base64_value(c);
            if (v < 0) {
                return false;
            }
            acc = (acc << 6) | static_cast<std::uint32_t>(v);
        }
        const std::size_t take = last ? 3 - padding : 3;
        // The bits below the bytes taken must be zero. For one byte, "QQ==" gives 'A', while
        // "QR==" would give the same byte with a spare bit set and is refused. A full group has a
        // mask of 0 and passes.
        if (last && (acc & ((1u << (8 * (3 - take))) - 1)) != 0) {
            return false;
        }
        // Groups are written as they are decoded, so after a refusal further on `out` holds part
        // of the data and must not be used.
        for (std::size_t i = 0; i < take; ++i) {
            out[written++] = static_cast<std::uint8_t>(acc >> (16 - 8 * i));
        }
    }
    return true;
}

std::string shown(const filesystem::native_string_t& path) {
    return "\"" + printable(filesystem::native_to_utf8_unchecked(path)) + "\"";
}

// The signature's trusted comment is not copied into a refusal; only verified() fills that field.
verification failed(verify_status status, std::string message) {
    verification v;
    v.status = status;
    v.message = std::move(message);
    return v;
}

// The checks that need only the two texts: the key id, then the global
// signature over the signature and the trusted comment.
std::optional<verification> check_signature_text(const public_key& key, const signature& sig,
                                                 std::string_view where) {
    // Compared before any signature, so that a signature by another key is reported with both key
    // ids instead of as a plain mismatch.
    if (sig.key_id != key.key_id) {
        return failed(verify_status::WRONG_KEY,
                      std::string(where) + " was made with key " + key_id_hex(sig.key_id) +
                          ", not with the trusted key " + key_id_hex(key.key_id));
    }
    // Covers the 64 signature bytes followed directly by the trusted comment without its prefix or
    // line end. The order and the exact bytes matter: one extra character makes the check fail.
    ed25519::verifier global(sig.global_sig, key.key);
    global.update(sig.sig.data(), sig.sig.size());
    global.update(sig.trusted_comment.data(), sig.trusted_comment.size());
    if (!global.final()) {
        return failed(verify_status::BAD_GLOBAL_SIGNATURE,
                      "the trusted comment of " + std::string(where) +
                          " does not verify with key " + key_id_hex(key.key_id));
    }
    return std::nullopt;
}

// Hashes a message given in pieces the way the signature's algorithm
// wants: through BLAKE2b-512 for "ED", straight into Ed25519 for "Ed". The
// BLAKE2b-512 of the message is made for both, for the verification's
// digest.
class message_check {
public:
    message_check(const public_key& key, const signature& sig)
        : prehashed_(sig.prehashed), sig_(sig.sig), key_(key.key), direct_(sig.sig, key.key) {}

    void update(const std::uint8_t* data, std::size_t size) {
        if (prehashed_) {
            hash_.update(data, size);
        } else {
            direct_.update_with(hash_, data, size);
        }
        size_ += size;
    }

    // Once; fills the verification's digest and size.
    bool final(verification& out) {
        // Has to come before the prehashed check below, which takes this digest as its message.
        // Digest and size are filled in even when the result is false.
        hash_.final(out.digest.data());
        out.size = size_;
        if (!prehashed_) {
            return direct_.final();
        }
        // For "ED" the signed message is the digest, not the bytes it was made from.
        return ed25519::verify(sig_, out.digest.data(), out.digest.size(), key_);
    }

private:
    bool prehashed_;
    ed25519::signature sig_;
    ed25519::public_key key_;
    blake2b hash_;
    // Built for both algorithms, but fed and finished only when the signature is not prehashed.
    ed25519::verifier direct_;
    std::uint64_t size_ = 0;
};

// `hashed` holds the digest and size message_check gave.
verification verified(const public_key& key, const signature& sig, std::string_view what,
                      verification hashed) {
    hashed.status = verify_status::VERIFIED;
    hashed.message = std::string(what) + " verified with key " + key_id_hex(key.key_id) +
                     " (trusted comment: " + printable(sig.trusted_comment) + ")";
    // The field keeps the exact bytes that were signed; only the copy in the message went through
    // printable(), so a caller that displays the field has to do that itself.
    hashed.trusted_comment = sig.trusted_comment;
    return hashed;
}

// The signature file read by name and checked as far as it can be without
// the signed file; the refusal, if any.
std::optional<verification> read_signature(const public_key& key,
                                           const filesystem::native_string_t& signature_file,
                                           std::optional<signature>& out) {
    const std::string sig_name = shown(signature_file);
    std::string text;
    std::string reason;
    // The chunk is as large as the limit, so the whole file fits in one piece; appending also
    // copes with short reads.
    switch (detail::read_file(
        signature_file, MAX_SIGNATURE_FILE_SIZE, MAX_SIGNATURE_FILE_SIZE,
        [&](const std::uint8_t* data, std::size_t size) {
            text.append(reinterpret_cast<const char*>(data), size);
        },
        reason)) {
    case detail::read_status::DONE:
        break;
    case detail::read_status::MISSING:
        return failed(verify_status::NO_SIGNATURE, "no signature: " + sig_name + " does not exist");
    case detail::read_status::REFUSED:
        return failed(verify_status::UNREADABLE,
                      "cannot read the signature " + sig_name + ": " + printable(reason));
    // A file above the limit cannot be a signature, so this counts as malformed rather than
    // unreadable.
    case detail::read_status::TOO_LARGE:
        return failed(verify_status::MALFORMED,
                      sig_name + " is not a minisign signature: " + printable(reason));
    }
    std::string error;
    out = parse_signature(text, error);
    if (!out) {
        return failed(verify_status::MALFORMED,
                      sig_name + " is not a minisign signature: " + error);
    }
    // `out` is already set at this point even if the check refuses, so callers must look at the
    // returned refusal before they use it.
    return check_signature_text(key, *out, sig_name);
}

// verify_file's download, opened by name only when it is first read: a
// refused signature never costs an open of the download.
class named_file_reader final : public file_reader {
public:
    explicit named_file_reader(const filesystem::native_string_t& path) : path_(path) {}

    bool read(std::uint8_t* out, std::size_t size, std::size_t& got, std::string& reason) override {
        got = 0;
        if (!opened_) {
            // Set before the attempt, so a failed open is not repeated: status_ keeps the failure
            // and later calls return false without touching `reason`.
            opened_ = true;
            // No file size exceeds the largest 64-bit number, so the download has no size limit
            // here.
            status_ = file_.open(path_, std::numeric_limits<std::uint64_t>::max(), reason);
            // open() leaves `reason` alone for a missing file, so the text is supplied here.
            if (status_ == detail::read_status::MISSING) {
                reason = "it does not exist";
            }
        }
        if (status_ != detail::read_status::DONE) {
            return false;
        }
        // Kept in status_, so a read error is final as well.
        status_ = file_.read(out, size, got, reason);
        return status_ == detail::read_status::DONE;
    }

private:
    // A reference, so the path must outlive the reader; verify_file holds both for the length of
    // one call.
    const filesystem::native_string_t& path_;
    detail::input_file file_;
    bool opened_ = false;
    detail::read_status status_ = detail::read_status::DONE;
};

} // namespace

// Takes the base64 line alone, without the comment line of a key file; blanks around it are
// ignored. The 42 bytes are two algorithm letters, the 8-byte key id and the 32-byte key.
std::optional<public_key> parse_public_key(std::string_view base64_line, std::string& error) {
    std::uint8_t raw[2 + 8 + 32];
    if (!decode_base64(trim(base64_line), raw, sizeof raw)) {
        error = "a minisign public key is the base64 of 42 bytes (56 characters)";
        return std::nullopt;
    }
    if (raw[0] != 'E' || raw[1] != 'd') {
        error = "the public key is not an Ed25519 minisign key";
        return std::nullopt;
    }
    public_key key;
    std::memcpy(key.key_id.data(), raw + 2, key.key_id.size());
    std::memcpy(key.key.data(), raw + 10, key.key.size());
    return key;
}

std::string key_id_hex(const std::array<std::uint8_t, 8>& key_id) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    // Goes from the last byte to the first, reading the id as a little-endian number: bytes 01 02
    // 03 04 05 06 07 08 print as 0807060504030201.
    for (std::size_t i = key_id.size(); i-- > 0;) {
        out += digits[key_id[i] >> 4];
        out += digits[key_id[i] & 15];
    }
    return out;
}

std::optional<signature> parse_signature(std::string_view text, std::string& error) {
    // Checked here as well, because a caller may pass text that did not come through
    // read_signature().
    if (text.size() > MAX_SIGNATURE_FILE_SIZE) {
        error = "larger than " + std::to_string(MAX_SIGNATURE_FILE_SIZE) + " bytes";
        return std::nullopt;
    }
    std::string_view lines[4];
    std::size_t count = 0;
    std::string_view rest = text;
    // Takes up to four lines; the last may lack its newline. Blank lines count too, so one in
    // front pushes the others down and the prefix checks fail.
    while (count < 4 && !rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // Lets files with CRLF line ends through. It also matters for the trusted comment, which
        // is verified without the line end.
        while (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines[count++] = line;
    }
    static constexpr const char* missing[4] = {"empty", "no signature line",
                                               "no trusted comment line", "no global signature"};
    // The number of lines found picks the message: after two lines the trusted comment is what is
    // missing.
    if (count < 4) {
        error = missing[count];
        return std::nullopt;
    }
    if (!trim(rest).empty()) {
        error = "more text after the global signature";
        return std::nullopt;
    }
    if (lines[0].substr(0, UNTRUSTED_PREFIX.size()) != UNTRUSTED_PREFIX) {
        error = "the first line does not start with \"untrusted comment: \"";
        return std::nullopt;
    }
    // The comment lines are not trimmed, since blanks in the trusted comment belong to the signed
    // bytes.
    if (lines[2].substr(0, TRUSTED_PREFIX.size()) != TRUSTED_PREFIX) {
        error = "the third line does not start with \"trusted comment: \"";
        return std::nullopt;
    }
    if (lines[0].find('\0') != std::string_view::npos ||
        lines[2].find('\0') != std::string_view::npos) {
        // minisign reads the comments as C strings: bytes after a NUL would
        // be shown but not signed.
        error = "a comment holds a NUL byte";
        return std::nullopt;
    }
    std::uint8_t raw[2 + 8 + 64];
    if (!decode_base64(trim(lines[1]), raw, sizeof raw)) {
        error = "the signature line is not the base64 of 74 bytes (100 characters)";
        return std::nullopt;
    }
    signature sig;
    // The case of the second letter decides whether message_check verifies the digest or the
    // message itself.
    if (raw[0] == 'E' && raw[1] == 'D') {
        sig.prehashed = true;
    } else if (raw[0] == 'E' && raw[1] == 'd') {
        sig.prehashed = false;
    } else {
        error = "unknown signature algorithm (neither \"ED\" nor \"Ed\")";
        return std::nullopt;
    }
    std::memcpy(sig.key_id.data(), raw + 2, sig.key_id.size());
    std::memcpy(sig.sig.data(), raw + 10, sig.sig.size());
    if (!decode_base64(trim(lines[3]), sig.global_sig.data(), sig.global_sig.size())) {
        error = "the global signature is not the base64 of 64 bytes (88 characters)";
        return std::nullopt;
    }
    // Copied into strings, because the views point into the caller's text.
    sig.untrusted_comment = std::string(lines[0].substr(UNTRUSTED_PREFIX.size()));
    sig.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
    return sig;
}

// `data` holds the bytes to check; `message` is just the name the result's text uses for them, and
// it is inserted as given.
verification verify_message(const public_key& key, const signature& sig, const std::uint8_t* data,
                            std::size_t size, std::string_view message) {
    if (auto refused = check_signature_text(key, sig, "the signature")) {
        return *refused;
    }
    message_check check(key, sig);
    check.update(data, size);
    verification hashed;
    if (!check.final(hashed)) {
        return failed(verify_status::BAD_SIGNATURE, std::string(message) +
                                                        " does not match its signature with key " +
                                                        key_id_hex(key.key_id));
    }
    return verified(key, sig, message, std::move(hashed));
}

// The bytes come from `file` alone, from wherever the reader stands; file_name only appears in
// messages. The signature is settled first, so a refused one returns before the reader is used.
verification verify_open_file(const public_key& key, file_reader& file,
                              const filesystem::native_string_t& file_name,
                              const filesystem::native_string_t& signature_file) {
    std::optional<signature> sig;
    if (auto refused = read_signature(key, signature_file, sig)) {
        return *refused;
    }
    const std::string name = shown(file_name);
    message_check check(key, *sig);
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[READ_CHUNK]);
    for (;;) {
        std::size_t got = 0;
        std::string reason;
        if (!file.read(buffer.get(), READ_CHUNK, got, reason)) {
            return failed(verify_status::UNREADABLE,
                          "cannot read " + name + ": " + printable(reason));
        }
        // Success with no bytes means the end. A reader that returned this early would leave the
        // rest out of the hash.
        if (got == 0) {
            break;
        }
        check.update(buffer.get(), got);
    }
    verification hashed;
    if (!check.final(hashed)) {
        return failed(verify_status::BAD_SIGNATURE, name + " does not match its signature " +
                                                        shown(signature_file) + " with key " +
                                                        key_id_hex(key.key_id));
    }
    return verified(key, *sig, name, std::move(hashed));
}

verification verify_file(const public_key& key, const filesystem::native_string_t& file,
                         const filesystem::native_string_t& signature_file) {
    named_file_reader reader(file);
    return verify_open_file(key, reader, file, signature_file);
}

std::string_view to_string(verify_status status) {
    switch (status) {
    case verify_status::VERIFIED:
        return "VERIFIED";
    case verify_status::NO_SIGNATURE:
        return "NO_SIGNATURE";
    case verify_status::UNREADABLE:
        return "UNREADABLE";
    case verify_status::MALFORMED:
        return "MALFORMED";
    case verify_status::WRONG_KEY:
        return "WRONG_KEY";
    case verify_status::BAD_SIGNATURE:
        return "BAD_SIGNATURE";
    case verify_status::BAD_GLOBAL_SIGNATURE:
        return "BAD_GLOBAL_SIGNATURE";
    }
    // Reached only for a value outside the enumerators. With no default case, compilers can warn
    // when a new status lacks a name.
    return "UNKNOWN";
}

} // namespace tarvik::minisign
