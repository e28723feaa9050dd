/*
 * Sizes the load, releases the writing threads together, and turns the log they wrote back into
 * parts a test can check. A test opens the log with start_file_log(), writes through
 * run_together(), closes the log, then passes each line from read_log_lines() to parse_log_line().
 * Damage is reported through the flags complete and well_formed, so the test decides what counts
 * as a failure.
 */
#include "load_support.h"

#include "filesystem/path.h"
#include "logging/LogSystem.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#ifndef TARVIK_LOAD_DIVISOR
#define TARVIK_LOAD_DIVISOR 1
#endif

namespace tarvik::load_test {

std::size_t scaled(std::size_t full, std::size_t minimum) {
    std::size_t divisor = TARVIK_LOAD_DIVISOR;
    if (const char* text = std::getenv("TARVIK_LOAD_DIVISOR")) {
        // Text that does not start with a number reads as 0, so it leaves the build's divisor in
        // force, as zero and negative values do.
        const long value = std::strtol(text, nullptr, 10);
        if (value > 0)
            divisor = static_cast<std::size_t>(value);
    }
    // The division rounds down before the minimum applies: 12500 with divisor 100 gives 125, which
    // a minimum of 250 raises to 250.
    return std::max(full / divisor, minimum);
}

void run_together(std::size_t count, const std::function<void(std::size_t)>& body) {
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < count; ++t) {
        // The index is copied because the loop goes on changing it; the references stay valid
        // because every thread is joined before this function returns.
        threads.emplace_back([&go, &body, t] {
            while (!go.load())
                std::this_thread::yield();
            body(t);
        });
    }
    go.store(true);
    for (auto& thread : threads)
        thread.join();
}

void FileLogTest::start_file_log(const std::filesystem::path& file) {
    filesystem_ = tarvik::filesystem::make_native_filesystem();
    log_file_ = file;
    logging::init_file_log(*filesystem_, tarvik::filesystem::parse_native(log_file_.u8string()),
                           false);
}

void FileLogTest::TearDown() {
    logging::close_file_log();
}

LogFileLine parse_log_line(std::string_view line) {
    LogFileLine out;
    // "[" level ": " date " " time ": " file "(" digits ")] " text
    if (line.size() < 2 || line[0] != '[')
        return out;
    const auto level_end = line.find(": ");
    const auto close = line.find("] ");
    if (level_end == std::string_view::npos || close == std::string_view::npos || level_end > close)
        return out;
    // Searching back from the bracket finds the separator between time and file. If it is the one
    // after the level, the line has no time.
    const auto location_begin = line.rfind(": ", close);
    if (location_begin == level_end)
        return out;
    // In "[Info: 2026-01-02 03:04:05.1234567: a.cpp(12)] hi" level_end is 5 and location_begin 34,
    // which leaves 27 characters of time.
    const std::string_view time = line.substr(level_end + 2, location_begin - level_end - 2);
    // "YYYY-MM-DD hh:mm:ss.fffffff"
    if (time.size() != 27 || time[4] != '-' || time[7] != '-' || time[10] != ' ' ||
        time[13] != ':' || time[16] != ':' || time[19] != '.')
        return out;
    const std::string_view location = line.substr(location_begin + 2, close - location_begin - 2);
    const auto paren = location.rfind('(');
    // The last test demands at least one digit: "a.cpp()" has its parenthesis at 5 and size 7, so
    // it is refused.
    if (paren == std::string_view::npos || location.back() != ')' || paren + 2 >= location.size())
        return out;
    for (std::size_t i = paren + 1; i + 1 < location.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(location[i])))
            return out;
    out.well_formed = true;
    out.level = std::string(line.substr(1, level_end - 1));
    out.file = std::string(location.substr(0, paren));
    out.text = std::string(line.substr(close + 2));
    return out;
}

LogFileContents read_log_lines(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    LogFileContents out;
    std::size_t from = 0;
    while (from < bytes.size()) {
        const auto end = bytes.find('\n', from);
        if (end == std::string::npos) {
            out.lines.push_back(bytes.substr(from));
            out.complete = false;
            break;
        }
        std::size_t length = end - from;
        // An empty line has no byte of its own before the line feed, so the length is tested
        // first.
        if (length > 0 && bytes[end - 1] == '\r')
            --length;
        out.lines.push_back(bytes.substr(from, length));
        from = end + 1;
    }
    return out;
}

} // namespace tarvik::load_test
