// Reading the files a signature check looks at, the same careful way on each
// platform (input_file_posix.cpp, input_file_win32.cpp): never through a
// link, never blocking on a FIFO or device, only regular files.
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

// Hands the file's bytes to `sink` in pieces of up to `chunk_size`; the
// memory is only valid during the call. With REFUSED and TOO_LARGE `reason`
// says why ("it is a symbolic link", the system's message, ...).
read_status read_file(const filesystem::native_string_t& path, std::uint64_t max_size,
                      std::size_t chunk_size,
                      const std::function<void(const std::uint8_t*, std::size_t)>& sink,
                      std::string& reason);

} // namespace tarvik::minisign::detail
