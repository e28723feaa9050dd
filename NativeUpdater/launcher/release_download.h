// The transfers of the update client, on a NetQueue the caller owns: small
// documents fetched into memory (the manifest and signatures), and release
// files streamed to disk, resumed across restarts and verified on the way.
//
// Both block the calling thread until the transfer is done; neither may be
// called on the queue's worker thread (from a NetHandler).
#pragma once

#include "filesystem/encoding.h"
#include "net/NetQueue.h"
#include "release_manifest.h"

#include <cstdint>
#include <functional>
#include <string>

namespace tarvik::launcher {

struct fetched_document {
    bool ok = false;
    std::string body;        // the whole body, when ok
    std::int32_t status = 0; // the HTTP status, 0 when none arrived
    std::string message;     // why not, in one line naming the URL (no user information)
};

// GET `url` into memory. Refused: a status other than 200, a body longer
// than `max_bytes` (the transfer stops as soon as it is), a transfer error.
fetched_document fetch_document(net::NetQueue& queue, const std::string& url,
                                std::size_t max_bytes);

// Bytes of the whole file so far and its announced size. Called on the
// queue's worker thread, at most once every 100 ms, and once more, on the
// calling thread, with received == total when the file is complete.
using progress_function = std::function<void(std::uint64_t received, std::uint64_t total)>;

struct release_transfer {
    std::string url;
    // The file the bytes go to. When it is there it is taken as the start
    // of the same file, and only the rest is asked for (a range request);
    // when it is longer than `size`, or the server ignores the range, it is
    // started over, and so it is, once, when the whole proves wrong.
    filesystem::native_string_t file;
    std::uint64_t size = 0;
    blake2b_digest blake2b{};
    progress_function progress;
};

struct transfer_result {
    bool ok = false;
    // Not ok: one line naming the URL (no user information) and what went
    // wrong ("answered 404", "sent more than the 4194304 bytes announced",
    // "has BLAKE2b-512 ab12..., not cd34... as announced", the transfer
    // error). A file whose bytes are wrong is removed; a transfer that broke
    // off keeps what arrived, for the next call to resume.
    std::string message;
    std::uint64_t resumed_from = 0; // bytes that were already there and kept
};

// Brings `transfer.file` to exactly `size` bytes whose BLAKE2b-512 is
// `blake2b`. The status is checked before a body byte is written, the size
// and hash while the bytes stream (memory stays constant: nothing is held
// but the chunk in hand). The file is opened without following a link
// (POSIX: O_NOFOLLOW, mode 0755 less the umask; Windows: a reparse point
// refused) and must be a regular file of this user with no other name.
transfer_result download_release_file(net::NetQueue& queue, const release_transfer& transfer);

} // namespace tarvik::launcher
