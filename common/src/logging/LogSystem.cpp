#include "logging/LogSystem.h"

#include "logging/LogFile.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace logging {

// Process-wide state and the start-up / exit sequence in one object, so the
// order is fixed in one place.
//
// The state is built on first use (at the latest by `started` below, before
// main), so a statement in another file's static initialiser is kept like
// any other early line. Its destructor is
// the exit step; `log_system_alive` is a constant-initialised atomic that
// outlives every object, so a statement ending after the exit step sees it
// false and touches nothing.
struct LogSystemAccess {
    static std::shared_ptr<LogSystem> make() { return std::shared_ptr<LogSystem>(new LogSystem()); }
    static std::mutex& lock(LogSystem& system) { return system.lock_; }
    // Called under the lock, by the handler itself.
    static void keep_early_line(LogSystem& system, std::string_view line) {
        system.early_lines_.emplace_back(line);
    }
    static void forget_early_lines(LogSystem& system) { system.early_lines_.clear(); }
};

namespace {

std::atomic<bool> alive{true};

struct LogState {
    std::shared_ptr<LogSystem> log_system;
    LogHandler file_handler_slot;
    std::mutex slot_lock; // guards file_handler_slot only

    LogState() : log_system(LogSystemAccess::make()) {
        LogSystem* system = log_system.get();
        log_system->set_handler(
            [system](std::string_view line) { LogSystemAccess::keep_early_line(*system, line); });
    }

    ~LogState() {
        {
            std::lock_guard<std::mutex> guard(slot_lock);
            file_handler_slot = nullptr;
        }
        {
            std::lock_guard<std::mutex> guard(LogSystemAccess::lock(*log_system));
            LogSystemAccess::forget_early_lines(*log_system);
        }
        // The exit step. Lines kept while still collecting are discarded
        // here: a run that never set up its log touches no file.
        alive.store(false, std::memory_order_release);
        log_system.reset();
    }
};

LogState& state() {
    static LogState instance;
    return instance;
}

const bool started = (state(), true);

// Writes one line, its line end and flushes; a stream that could not be
// opened or has failed drops the line.
class FileHandler {
public:
    explicit FileHandler(std::shared_ptr<std::FILE> file) : file_(std::move(file)) {}

    void operator()(std::string_view line) const {
        std::FILE* f = file_.get();
        if (!f || std::ferror(f))
            return;
        if (!line.empty() && std::fwrite(line.data(), 1, line.size(), f) != line.size())
            return;
        if (std::fputc('\n', f) == EOF)
            return;
        std::fflush(f);
    }

private:
    std::shared_ptr<std::FILE> file_;
};

} // namespace

void LogSystem::write(std::string_view line) noexcept {
    if (!alive.load(std::memory_order_acquire))
        return;
    LogSystem* system = state().log_system.get();
    if (!system)
        return;
    std::lock_guard<std::mutex> guard(system->lock_);
    try {
        if (system->handler_)
            system->handler_(line);
    } catch (...) {
        // A handler that fails loses its line, nothing more.
    }
}

void LogSystem::set_handler(LogHandler handler) {
    std::lock_guard<std::mutex> guard(lock_);
    handler_ = std::move(handler);
    // Swapped out first: the start-up handler, if it is the new one, appends
    // to early_lines_.
    std::vector<std::string> early;
    early.swap(early_lines_);
    if (handler_) {
        for (const std::string& line : early) {
            try {
                handler_(line);
            } catch (...) {
            }
        }
    }
}

std::shared_ptr<LogSystem> log_system() {
    if (!alive.load(std::memory_order_acquire))
        return nullptr;
    return state().log_system;
}

bool log_system_alive() noexcept {
    return alive.load(std::memory_order_acquire);
}

void init_file_log(tarvik::filesystem::base_filesystem& filesystem,
                   const tarvik::filesystem::path& log_file, bool append) noexcept {
    if (!alive.load(std::memory_order_acquire))
        return;
    try {
        tarvik::filesystem::error ec;
        // Ignored: if the directory is missing the open fails as well, and a
        // run without a log file goes on.
        filesystem.create_directories(tarvik::filesystem::parent_path(log_file), ec);
    } catch (...) {
        // Path text that is not valid UTF-8: the open below fails the same way.
    }
    try {
        LogHandler handler = FileHandler(detail::open_log_file(log_file, append));
        LogState& s = state();
        {
            std::lock_guard<std::mutex> guard(s.slot_lock);
            s.file_handler_slot = handler;
        }
        s.log_system->set_handler(std::move(handler));
    } catch (...) {
        // Out of memory: the lines stay in memory, the run goes on.
    }
}

LogHandler file_handler_slot() {
    if (!alive.load(std::memory_order_acquire))
        return nullptr;
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.slot_lock);
    return s.file_handler_slot;
}

void close_file_log() {
    if (!alive.load(std::memory_order_acquire))
        return;
    LogState& s = state();
    LogHandler previous;
    {
        std::lock_guard<std::mutex> guard(s.slot_lock);
        previous = std::move(s.file_handler_slot);
        s.file_handler_slot = nullptr;
    }
    s.log_system->set_handler([](std::string_view) {});
}

} // namespace logging
