// The OS side of installed_builds: reading and replacing one small file
// without following a link at its name. posix/ and windows/ implement it.
#pragma once

#include "filesystem/encoding.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarvik::updater::installed_builds_os {

using filesystem::native_string_t;

// The bytes of `file` when it is a regular file of this user (not a link, a
// reparse point or anything else at that name) of at most `max_size` bytes;
// nullopt otherwise or when it cannot be read.
std::optional<std::string> read_record(const native_string_t& file, std::size_t max_size);

// Replaces `file` (in `folder`) with `bytes` atomically: the new file
// `temporary` in the folder, created exclusively, written, flushed to disk,
// renamed over `file`, the folder synced on POSIX. The temporary is removed
// on failure. Refuses (false) a reparse point at `file` on Windows, and on
// POSIX anything at `file` that another user owns (their file is left as it
// is); on POSIX the rename replaces a link of this user's at the name
// instead of writing through it.
//
// `durable` false leaves out the flushes to disk (the file's and, on POSIX,
// the folder's): the record is still whole or absent for every reader and
// after any kill of the process, only a power cut may lose it. For a record
// written while the player waits (the last update's, before the relaunch),
// where the two syncs cost more than half a millisecond.
bool replace_record(const native_string_t& folder, const native_string_t& file,
                    const native_string_t& temporary, std::string_view bytes, bool durable = true);

} // namespace tarvik::updater::installed_builds_os
