#pragma once

#include <string>

// Sets up the file log at `log_file` (UTF-8) and writes the demo statements.
int run_log_demo(const std::string& log_file);
