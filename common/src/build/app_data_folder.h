// Internal: the platform's per-user application-data folder, the one step of
// app_data_directory() that asks the operating system.
#pragma once

#include "filesystem/path.h"

#include <optional>

namespace tarvik::detail {

// The folder, or nothing when the system cannot name one.
std::optional<filesystem::path> user_app_data_folder();

} // namespace tarvik::detail
