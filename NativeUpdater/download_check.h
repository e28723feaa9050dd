// The check a downloaded launcher must pass before it may take the installed
// launcher's place. The updater runs it before anything moves; the launcher
// can run the same check on a download before it starts the updater.
//
// Accepted only when all of these hold:
//   - NEW is a regular file, found without following a link and opened so
//     that nothing can block (no FIFO, socket, device, directory, symbolic
//     link or Windows reparse point);
//   - it is not empty and is a program of this platform (executable_header.h);
//     on POSIX its owner may execute it;
//   - when a signing key is given, NEW + ".minisig" is a minisign signature
//     of NEW made with that key (the trusted comment's global signature
//     included).
//
// These functions let go of the file once they have checked it: what they
// accept may have changed by the time its name is used again. What is
// installed is checked and moved through one handle by verified_download
// (verified_download.h), on which they are built.
//
// Nothing throws; nothing is logged here, the caller logs the verdict.
#pragma once

#include "filesystem/encoding.h"
#include "minisign/blake2b.h"
#include "minisign/minisign.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvik::updater {

struct download_verdict {
    bool ok = false;
    // Refused: what is wrong with the file, as a predicate of it, in one
    // line ("is a FIFO, not a regular file", "is empty", "has no valid
    // signature: ..."). Accepted: what it is ("a PE32+ executable").
    std::string reason;
    // Refused: the OS error behind it (a file that cannot be found or read),
    // else the platform's invalid-argument code.
    std::int32_t error = 0;
    // Accepted with a key: minisign's id of the key that verified it.
    std::string key_id;
    // Accepted with a key: the signature's trusted comment, as signed (not
    // cleaned for a log line).
    std::string trusted_comment;
    // Accepted with a key: the BLAKE2b-512 of the bytes that verified.
    std::optional<minisign::blake2b::digest512> digest;
};

download_verdict check_download(const filesystem::native_string_t& new_file,
                                const std::optional<minisign::public_key>& key);

// The same with the signing key as the base64 line `minisign -G` prints
// (empty: no signature is asked for). This is the form the updater and the
// launcher side both use, with built_in_update_public_key(). A key that
// cannot be read refuses every download: without it a signed download
// cannot be told from any other.
download_verdict check_download(const filesystem::native_string_t& new_file,
                                std::string_view update_public_key);

// The detached signature checked beside `new_file`: new_file + ".minisig".
filesystem::native_string_t signature_file_of(const filesystem::native_string_t& new_file);

// The file alone, no signature asked for: its type, size, the owner's
// execute bit and the header, all read through one descriptor or handle.
download_verdict check_download_file(const filesystem::native_string_t& new_file);

} // namespace tarvik::updater
