// The OS side of release_download: the file a release is downloaded to.
// It is read and written at given offsets, never at a shared file
// position, so that the queue's worker can write the bytes as they arrive
// while the calling thread hashes what is already written. posix/ and
// windows/ implement it.
#pragma once

#include "filesystem/encoding.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvik::launcher::os {

using filesystem::native_string_t;

// Every operation but open() expects an open file. Failures are values: false
// (or -1) and one line in `message` naming the file and the system's error.
class transfer_file {
public:
    transfer_file() = default;
    ~transfer_file(); // closes
    transfer_file(const transfer_file&) = delete;
    transfer_file& operator=(const transfer_file&) = delete;

    // Opens `name` for reading and writing, creating it empty when nothing
    // is there (POSIX: mode 0755 less the umask), and never through a link:
    // a symbolic link (POSIX) or any reparse point (Windows) at the name is
    // refused, not followed, and so is anything but a regular file on disk
    // (POSIX: owned by this user), and a file with another name besides (a
    // hard link), whose other name would be written through. While it is
    // open, others may read it but not write it (Windows; POSIX has no such
    // lock).
    bool open(const native_string_t& name, std::string& message);

    bool length(std::uint64_t& length, std::string& message) const;
    bool truncate(std::uint64_t length, std::string& message);
    // All `size` bytes, or false.
    bool write_at(std::uint64_t offset, const char* data, std::size_t size, std::string& message);
    // Up to `size` bytes: the count read, 0 at the end of the file, -1 on
    // failure. May run on another thread than write_at, at the same time.
    std::int64_t read_at(std::uint64_t offset, char* data, std::size_t size,
                         std::string& message) const;
    // Removes the file this object opened, and closes it. Whatever else has
    // come to its name since (another file, a link) stays: false then.
    bool remove(std::string& message);
    void close();

    // The name as given to open(), as UTF-8, for messages.
    std::string display_name() const;

private:
    native_string_t name_;
    std::intptr_t handle_ = -1; // a descriptor (POSIX) or a HANDLE (Windows); -1: none
};

} // namespace tarvik::launcher::os
