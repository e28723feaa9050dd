#pragma once

#include "filesystem/encoding.h"

#include <vector>

// The update client as a program; `args` are the arguments after the
// program name, as the OS passed them. Returns the exit code.
int run_update_client(const std::vector<tarvik::filesystem::native_string_t>& args);
