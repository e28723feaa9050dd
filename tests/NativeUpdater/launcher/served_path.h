// The path of a folder of this test as nginx, a Linux program, names it.
#pragma once

#include <filesystem>
#include <string>

std::string served_path(const std::filesystem::path& folder);
