// The log system: the one place every finished log line passes through.
//
// `LogSystem` holds one handler and calls it for each line under its lock, on
// the thread that logs; a line is therefore written whole and flushed before
// its statement completes, and lines of different threads never interleave.
// From static initialisation until init_file_log() a start-up handler keeps
// every line in memory; the file handler installed by init_file_log() first
// receives those lines, oldest first, then every later line.
//
// At process exit the instance is released (the exit step); a line ended
// after that is dropped without touching anything.
//
// Nothing here reports a failure to the code that logs: a log file that
// cannot be opened or written is silently ignored. The lock is not
// re-entrant: a handler must not log.
#pragma once

#include "filesystem/base_filesystem.h"
#include "filesystem/path.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace logging {

using LogHandler = std::function<void(std::string_view line)>;

class LogSystem {
public:
    LogSystem(const LogSystem&) = delete;
    LogSystem& operator=(const LogSystem&) = delete;

    // Hands one finished line to the handler of the process-wide instance.
    // Does nothing once the exit step has run. Never throws.
    static void write(std::string_view line) noexcept;

    // Replaces the handler, then replays the lines kept since start-up into
    // it, oldest first, and forgets them; all under the lock.
    void set_handler(LogHandler handler);

private:
    friend struct LogSystemAccess;
    LogSystem() = default;

    std::mutex lock_;
    LogHandler handler_;
    // What the start-up handler keeps until the first real handler arrives.
    std::vector<std::string> early_lines_;
};

// The process-wide instance; null after the exit step.
std::shared_ptr<LogSystem> log_system();
// True from load until the exit step.
bool log_system_alive() noexcept;

// Creates the log file's directory, opens the file (emptied, or appended to
// when `append`), shared so that others may read and write it meanwhile, and
// installs the file handler: each line, then the platform's text-mode line
// end (CR LF on Windows), then a flush. Failures are ignored: the handler is
// installed all the same and drops what it cannot write. Never throws.
void init_file_log(tarvik::filesystem::base_filesystem& filesystem,
                   const tarvik::filesystem::path& log_file, bool append) noexcept;

// A copy of the file handler installed last by init_file_log (empty before).
LogHandler file_handler_slot();

// Lets go of the log file: installs a handler that drops every line and
// empties file_handler_slot, so the file is closed. For tests and for code
// that must remove the file while the process runs.
void close_file_log();

} // namespace logging
