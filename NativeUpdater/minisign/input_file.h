// Reading the files a signature check looks at by name, the same careful way
// on each platform (input_file_posix.cpp, input_file_win32.cpp): never
// through a link, never blocking on a FIFO or device, only regular files.
#pragma once

#include "filesystem/encoding.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tarvik::minisign::detail {

enum class read_status {
    DONE,
    MISSING,  // nothing at the path
    REFUSED,  // a link, not a regular file, or could not be opened or read
    TOO_LARGE // more than max_size bytes
};

// One file opened by name and read from its start. With REFUSED and
// TOO_LARGE `reason` says why ("it is a symbolic link", the system's
// message, ...).
class input_file {
public:
    input_file() = default;
    ~input_file();
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;

    // TOO_LARGE when the file has more than `max_size` bytes now or grows
    // past them while it is read.
    read_status open(const filesystem::native_string_t& path, std::uint64_t max_size,
                     std::string& reason);
    // The next bytes, at most `size`; DONE with `got` 0 at the end.
    read_status read(std::uint8_t* out, std::size_t size, std::size_t& got, std::string& reason);

private:
    // The descriptor (POSIX) or HANDLE (Windows, whose INVALID_HANDLE_VALUE
    // is -1 too); -1 while nothing is open.
    std::intptr_t handle_ = -1;
    std::uint64_t max_size_ = 0;
    std::uint64_t total_ = 0;
};

// Hands the file's bytes to `sink` in pieces of up to `chunk_size`; the
// memory is only valid during the call.
read_status read_file(const filesystem::native_string_t& path, std::uint64_t max_size,
                      std::size_t chunk_size,
                      const std::function<void(const std::uint8_t*, std::size_t)>& sink,
                      std::string& reason);

} // namespace tarvik::minisign::detail
