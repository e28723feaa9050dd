// Internal: the platform part of the log file (LogFile_win32.cpp,
// LogFile_posix.cpp).
#pragma once

#include "filesystem/path.h"

#include <cstdio>
#include <memory>

namespace logging::detail {

// Opens the log file for writing in text mode, emptied or appended to,
// shared for reading and writing by other processes. Null when it cannot be
// opened or is not a plain file (a link, a device, a directory); on POSIX
// also when it is another user's, and it is made mode 0600. Never throws.
std::shared_ptr<std::FILE> open_log_file(const tarvik::filesystem::path& log_file,
                                         bool append) noexcept;

} // namespace logging::detail
