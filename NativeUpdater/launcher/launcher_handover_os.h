// The OS side of the launcher's half: creating the download file and
// starting the updater. posix/ and windows/ implement it.
#pragma once

#include "filesystem/encoding.h"

#include <string>
#include <vector>

namespace tarvik::launcher::os {

using filesystem::native_string_t;

// The folder part of `file` ("." when it has none), with its separator.
native_string_t folder_of(const native_string_t& file);
native_string_t name_of(const native_string_t& file);

// Creates `file` new and empty (never opens an existing one); false with a
// message when that is not possible.
bool create_download_file(const native_string_t& file, std::string& message);

// Starts `program` with `args` detached from this process: it inherits no
// handle or descriptor of ours, its standard input, output and error are the
// null device, and it is not waited for.
bool start_detached(const native_string_t& program, const std::vector<native_string_t>& args,
                    std::string& message);

} // namespace tarvik::launcher::os
