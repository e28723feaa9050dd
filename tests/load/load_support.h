// What the load tests share: the scaled counts, the threads started
// together, the log file they write and its reading back into lines.
#pragma once

#include "test_support.h"

#include "filesystem/base_filesystem.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::load_test {

// `full` divided by the build's divisor (TARVIK_LOAD_DIVISOR, or the
// environment variable of that name), never below `minimum`.
std::size_t scaled(std::size_t full, std::size_t minimum = 1);

// Runs `body(thread)` on `count` threads that all start at one signal, so
// they contend from their first line; returns when every one has ended.
void run_together(std::size_t count, const std::function<void(std::size_t)>& body);

// The process-wide file log on a real file of the test's temporary
// directory, closed again after the test.
class FileLogTest : public tarvik::test::TempDirTest {
protected:
    void start_file_log(const std::filesystem::path& file);
    void TearDown() override;

    std::unique_ptr<tarvik::filesystem::base_filesystem> filesystem_;
    std::filesystem::path log_file_;
};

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
