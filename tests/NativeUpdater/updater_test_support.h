// Recorders for the updater's tests: log lines, the desktop, the pauses.
#pragma once

#include "NativeUpdater.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::updater::test {

native_string_t N(std::string_view utf8);
std::string U(const native_string_t& native);

// One line of the log, split at its prefix "[Level: time: file(line)] ".
struct log_entry {
    std::string level;
    std::string file;
    std::string text;
};
std::optional<log_entry> parse_log_line(std::string_view line);
// Every line of a log file (CR LF or LF ends); lines without a prefix are
// kept with an empty level.
std::vector<log_entry> read_log_file(const std::filesystem::path& file);

// Collects every log line while it lives (the process-wide handler).
class LogRecorder {
public:
    LogRecorder();
    ~LogRecorder();
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;
    std::vector<log_entry> entries() const;

private:
    std::shared_ptr<std::vector<std::string>> lines_;
};

class RecordingDesktop final : public Desktop {
public:
    struct Launch {
        native_string_t current_file;
        std::vector<native_string_t> args;
    };
    std::vector<native_string_t> messages;
    std::vector<Launch> launches;
    int download_pages = 0;
    bool throw_on_relaunch = false;
    // Non-zero: every relaunch is recorded and then fails with this code.
    std::int32_t relaunch_error = 0;
    // Per relaunch, in order, before relaunch_error applies: its error code
    // (0: started).
    std::vector<std::int32_t> relaunch_errors;
    // Called with each relaunch as it is recorded.
    std::function<void()> on_relaunch;
    std::function<void()> on_message;

    void show_message(const native_string_t& text) override;
    LaunchResult relaunch_launcher(const native_string_t& current_file,
                                   const std::vector<native_string_t>& launcher_args) override;
    void open_download_page() override { ++download_pages; }
};

// Counts the pauses of a run instead of sleeping; `on_pause` (given the
// 1-based pause number) may change the files between attempts.
struct PauseRecorder {
    std::vector<std::chrono::milliseconds> pauses;
    std::function<void(int)> on_pause;
    pause_function function();
};

// A non-empty directory at `p`: no file move can replace it.
void put_directory_at(const std::filesystem::path& p);

// Names in `dir`, sorted; none when it cannot be listed.
std::vector<std::string> names_in(const std::filesystem::path& dir);

// A directory of its own on another file system, removed with everything in
// it when the object goes.
class OtherVolumeDir {
public:
    // One in other_file_system_base(work); null, with the reason in
    // `why_not`, when there is no other file system.
    static std::unique_ptr<OtherVolumeDir> apart_from(const std::filesystem::path& work,
                                                      std::string& why_not);
    explicit OtherVolumeDir(const std::filesystem::path& base);
    ~OtherVolumeDir();
    OtherVolumeDir(const OtherVolumeDir&) = delete;
    OtherVolumeDir& operator=(const OtherVolumeDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A launcher lock name no other test uses at the same time.
std::string unique_lock_name();

// Points XDG_RUNTIME_DIR at `dir` and makes it private (mode 0700), so the
// launcher lock file goes there.
void use_as_runtime_directory(const std::filesystem::path& dir);

// Sets `options` up for a run() inside a test: a lock name of its own (on
// POSIX the lock file goes to `runtime_dir`, through XDG_RUNTIME_DIR), the
// pauses recorded by `pause`, the log at `log_file`, and the state (the
// installed builds, lastUpdate.json) in the log's folder.
void isolate_run(RunOptions& options, PauseRecorder& pause, const std::filesystem::path& log_file,
                 const std::filesystem::path& runtime_dir);

} // namespace tarvik::updater::test
