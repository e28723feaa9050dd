#pragma once

#include "filesystem/encoding.h"

#include <vector>

// The launcher side of scripts/demo; `args` are the arguments after the
// program name, as the OS passed them.
int run_launcher_demo(const tarvik::filesystem::native_string_t& self,
                      const std::vector<tarvik::filesystem::native_string_t>& args);
