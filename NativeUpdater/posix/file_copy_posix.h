// The copy across file systems that os::move_file and
// verified_download::install share (os_files_posix.cpp), and the
// directory syncs that make a rename durable. Internal to posix/.
#pragma once

#include "minisign/blake2b.h"

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>

namespace tarvik::updater::os::detail {

// What the copy must turn out to be.
struct copy_source {
    // Read from offset 0 to its end, whatever its position.
    int fd = -1;
    // The number of bytes the copy must have.
    std::uint64_t size = 0;
    // The permission bits the copy gets.
    mode_t mode = 0;
    // Given: the BLAKE2b-512 the copied bytes must have.
    const minisign::blake2b::digest512* digest = nullptr;
    // Given: asked once the bytes are copied; false when the source has
    // changed meanwhile.
    std::function<bool()> unchanged;
};

enum class copy_result {
    DONE,
    FAILED,        // errno says why
    NOT_THE_SOURCE // the copy is not what copy_source says (errno untouched)
};

// Copies into a new ".NAME.partial-XXXXXX" (mkostemp, mode 0600 while it is
// written) beside `to`, checks it against `source`, fsyncs it, gives it the
// source's permission bits and renames it over `to` (replacing `to` only
// with REPLACE_EXISTING), then fsyncs the directory. Unless DONE, nothing is
// left beside `to` and `to` is untouched. A request to stop
// (os::stop_requested) ends the copy with EINTR.
copy_result copy_into_place(const copy_source& source, const std::string& to, std::uint32_t flags);

std::string directory_of(const std::string& file);

// fsync of the directories of a rename (one when they are the same); the
// move has happened whatever they return, so errno is kept.
void sync_directories(const std::string& from, const std::string& to);
void sync_directory(const std::string& dir);

} // namespace tarvik::updater::os::detail
