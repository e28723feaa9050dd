// Internal: the platform's per-user application-data folder, the one step of
// app_data_directory() that asks the operating system.
#pragma once

#include "filesystem/path.h"

#include <optional>

namespace tarvik::detail {

// The folder, or nothing when the system cannot name one.
std::optional<filesystem::path> user_app_data_folder();

// Makes the one folder `folder`, whose parent is there (POSIX mode 0700).
// Nothing is reported: is_own_folder tells what came of it. Keeps the
// thread's last error.
void make_folder(const filesystem::path& folder);

// Whether `folder` is a directory the product may keep the user's files in
// (make_app_data_directory). Keeps the thread's last error.
bool is_own_folder(const filesystem::path& folder);

} // namespace tarvik::detail
