// Detached minisign signatures, verified with the project's own Ed25519,
// SHA-512 and BLAKE2b-512 (the Windows build has no libsodium).
//
// A public key is the base64 line `minisign -G` prints (the second line of a
// .pub file): "Ed", an 8-byte key id and the 32-byte Ed25519 key. A .minisig
// file holds four lines:
//
//   untrusted comment: <free text, not signed>
//   base64("Ed" or "ED", key id, 64-byte signature)
//   trusted comment: <text>
//   base64(64-byte global signature)
//
// "ED" (what current minisign writes) signs the BLAKE2b-512 hash of the file,
// legacy "Ed" signs the file itself. The global signature covers the file's
// signature followed by the trusted comment's text, so the comment cannot be
// changed or moved to another file's signature. Verification is as strict as
// libsodium's crypto_sign_verify_detached: canonical S, R and A, small-order
// R and A refused.
//
// Nothing here throws; failures are values with a one-line message.
#pragma once

#include "filesystem/encoding.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvik::minisign {

struct public_key {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// The base64 line `minisign -G` prints / the second line of a .pub file;
// surrounding blanks ignored.
std::optional<public_key> parse_public_key(std::string_view base64_line, std::string& error);

// The key id as minisign prints it ("Key ID" / "untrusted comment: minisign
// public key XXXXXXXXXXXXXXXX"): the id read as a little-endian 64-bit number,
// in 16 upper-case hex digits.
std::string key_id_hex(const std::array<std::uint8_t, 8>& key_id);

enum class verify_status {
    VERIFIED,
    NO_SIGNATURE,
    UNREADABLE,
    MALFORMED,
    WRONG_KEY,
    BAD_SIGNATURE,
    BAD_GLOBAL_SIGNATURE
};

struct verification {
    verify_status status = verify_status::MALFORMED;
    // One line for the log that names what was wrong with which file, or
    // which key verified it; control characters of paths and comments are
    // shown as '?'.
    std::string message;
    std::string trusted_comment; // when verified, as signed (not cleaned)
    // When verified: the BLAKE2b-512 of the bytes that verified and their
    // number, whatever the signature's form, so that a later copy of them
    // can be checked without the signature.
    std::array<std::uint8_t, 64> digest{};
    std::uint64_t size = 0;
};

// The bytes of a file the caller has opened (and checked) itself, read once
// from its start to its end.
class file_reader {
public:
    virtual ~file_reader() = default;
    // The next bytes, at most `size`, into `out`, their number in `got` (0
    // at the end). False, with a one-line `reason`, when they cannot be
    // read.
    virtual bool read(std::uint8_t* out, std::size_t size, std::size_t& got,
                      std::string& reason) = 0;
};

// The parsed text of a .minisig file.
struct signature {
    bool prehashed = true; // "ED": the signature covers the BLAKE2b-512 hash of the file
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> sig{};
    std::string untrusted_comment; // after "untrusted comment: "
    std::string trusted_comment;   // after "trusted comment: "
    std::array<std::uint8_t, 64> global_sig{};

    // "ED" or "Ed".
    std::string_view algorithm() const { return prehashed ? "ED" : "Ed"; }
};

// The largest .minisig file read: minisign's own limits on the two comments
// (1 KiB and 8 KiB) with room to spare.
constexpr std::size_t MAX_SIGNATURE_FILE_SIZE = 16 * 1024;

// Parsed .minisig text; nullopt + error when malformed. Strict: exactly the
// four lines (LF or CRLF, blank lines after the last allowed), canonical
// padded base64, no NUL in a comment.
std::optional<signature> parse_signature(std::string_view text, std::string& error);

// Checks a parsed signature against a message held in memory: key id, global
// signature, then the signature itself. `message` is named in the messages.
verification verify_message(const public_key& key, const signature& sig, const std::uint8_t* data,
                            std::size_t size, std::string_view message = "the message");

// Verifies `file` (streamed, prehashed with BLAKE2b-512 for "ED", whole for
// legacy "Ed") against the detached signature at `signature_file`. Both are
// opened without following links and without blocking (O_NOFOLLOW|O_NONBLOCK
// on POSIX, a reparse point opened as itself on Windows), and must be regular
// files. NO_SIGNATURE when signature_file is missing. The signature file is
// checked first (MALFORMED, WRONG_KEY, BAD_GLOBAL_SIGNATURE), so a refused
// signature never costs a read of the download; then the download is read
// once (UNREADABLE, BAD_SIGNATURE). On Windows the download is opened
// sharing reads only, so it cannot be written while it is hashed.
verification verify_file(const public_key& key, const filesystem::native_string_t& file,
                         const filesystem::native_string_t& signature_file);

// The same over a file the caller holds open, so that the bytes verified are
// those of the file the caller goes on to use, whatever its name leads to
// by then: `file` is read once, after the signature file's checks, and only
// through the reader (UNREADABLE when it fails); `file_name` only names it
// in the messages. The signature file is read by name as verify_file reads
// it.
verification verify_open_file(const public_key& key, file_reader& file,
                              const filesystem::native_string_t& file_name,
                              const filesystem::native_string_t& signature_file);

// The text of each status, as used in messages and tests ("VERIFIED", ...).
std::string_view to_string(verify_status status);

} // namespace tarvik::minisign
