// The high-water mark of signed installs: for each launcher path, the newest
// build the updater has installed there. A signed download whose build is
// not newer is refused (release_identity.h), so an older signed release
// cannot be put back once a newer one was installed: a replay of a release
// that was withdrawn for a fault.
//
// One small file per launcher path in the application-data folder, named
// from a hash of the path as given (the native string, not normalised):
//
//   installedBuild-<16 lower-case hex digits>.txt
//     build=<n>
//     path=<the launcher path, UTF-8>
//
// The hex digits are BLAKE2b with an 8-byte digest (RFC 7693, no key) of the
// path's native code units, each in little-endian byte order: UTF-8 bytes on
// POSIX, UTF-16LE on Windows. The path inside is checked on every read, so
// two paths whose hashes collide cannot share a mark.
//
// The mark is a safeguard, not a lock-out: a missing, unreadable, corrupt or
// foreign file (a link, a directory, another user's, another path's) only
// forgets the mark, so newest() gives nullopt and no update is refused for
// it. Writing is atomic: a temporary file beside the record, written and
// flushed to disk, then renamed over it (POSIX: the folder is synced too,
// mode 0600), so a crash leaves the old mark or the new one. A link at the
// record's name is never followed: reading refuses it, writing replaces the
// name itself (POSIX), or refuses a reparse point there (Windows).
//
// Nothing here throws, except std::bad_alloc.
#pragma once

#include "filesystem/encoding.h"
#include "filesystem/path.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tarvik::updater {

class installed_builds {
public:
    // The records live in `directory` (the application-data folder).
    explicit installed_builds(filesystem::path directory);

    // The newest build recorded for `current_file`; nullopt when none can be
    // read.
    std::optional<std::uint64_t> newest(const filesystem::native_string_t& current_file) const;

    // Records `build` as the newest at `current_file`, whatever was there.
    // Creates the directory when it is missing (mode 0700 on POSIX); one of
    // another user is not written to (make_app_data_directory). False
    // when the record could not be written; the old one is then unchanged.
    bool record(const filesystem::native_string_t& current_file, std::uint64_t build) const;

    // The record's file name for `current_file` ("installedBuild-....txt")
    // and its full path.
    static std::string record_name(const filesystem::native_string_t& current_file);
    filesystem::native_string_t record_file(const filesystem::native_string_t& current_file) const;

private:
    filesystem::path directory_;
};

} // namespace tarvik::updater
