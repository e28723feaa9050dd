// What the load tests share: the scaled counts and the reading of a log
// file back into its lines.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::load_test {

// `full` divided by the build's divisor (TARVIK_LOAD_DIVISOR, or the
// environment variable of that name), never below `minimum`.
std::size_t scaled(std::size_t full, std::size_t minimum = 1);

// One line of a log file taken apart: "[Level: time: File.cpp(12)] text".
// `well_formed` is false for anything else (a torn or mixed line).
struct LogFileLine {
    bool well_formed = false;
    std::string level;
    std::string file;
    std::string text;
};
LogFileLine parse_log_line(std::string_view line);

// Every line of the file (LF or CR LF ends). `complete` is false when the
// file does not end with a line end.
struct LogFileContents {
    std::vector<std::string> lines;
    bool complete = true;
};
LogFileContents read_log_lines(const std::filesystem::path& file);

} // namespace tarvik::load_test
