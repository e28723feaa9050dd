/*
 * Stands in for the parts of an updater run that a test must observe or steer: log handler,
 * desktop, pauses, lock name and folders. The recorders store each event first and only then call
 * the test's hook, so a hook can count what has happened and change files or settings before the
 * run goes on. Log text, whether caught live or read from a file, goes through one line parser.
 * isolate_run ties the pieces together by filling a RunOptions, which must be done before the run
 * starts.
 */
#include "updater_test_support.h"

#include "logging/LogSystem.h"
#include "scoped_env.h"
#include "test_platform.h"
#include "test_support.h"

#include <algorithm>
#include <random>
#include <sstream>
#include <stdexcept>

namespace tarvik::updater::test {

native_string_t N(std::string_view utf8) {
    return filesystem::utf8_to_native_unchecked(utf8);
}

std::string U(const native_string_t& native) {
    return filesystem::native_to_utf8_unchecked(native);
}

// The first ": " ends the level and the last one before ")] " starts the file name; the colons
// inside a time have no space after them and so do not count. "[Error: 12:00:01: a.cpp(7)] Done"
// gives "Error", "a.cpp" and "Done".
std::optional<log_entry> parse_log_line(std::string_view line) {
    const auto end = line.find(")] ");
    if (line.empty() || line[0] != '[' || end == std::string_view::npos)
        return std::nullopt;
    const std::string_view prefix = line.substr(0, end);
    const auto colon = prefix.find(": ");
    const auto last_colon = prefix.rfind(": ");
    const auto paren = prefix.rfind('(');
    // Also keeps the length computed for the file name from wrapping around below zero.
    if (colon == std::string_view::npos || paren == std::string_view::npos || paren < last_colon)
        return std::nullopt;
    log_entry e;
    e.level = std::string(prefix.substr(1, colon - 1));
    e.file = std::string(prefix.substr(last_colon + 2, paren - last_colon - 2));
    e.text = std::string(line.substr(end + 3));
    return e;
}

std::vector<log_entry> read_log_file(const std::filesystem::path& file) {
    std::vector<log_entry> out;
    std::istringstream in(tarvik::test::read_file_bytes(file));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A line that does not parse, such as the second line of a multi-line message, still takes
        // its place in the order.
        if (auto e = parse_log_line(line))
            out.push_back(*e);
        else
            out.push_back({"", "", line});
    }
    return out;
}

LogRecorder::LogRecorder() : lines_(std::make_shared<std::vector<std::string>>()) {
    // The handler holds its own reference to the lines instead of `this`, so the vector lives as
    // long as either of them.
    auto lines = lines_;
    logging::log_system()->set_handler(
        [lines](std::string_view line) { lines->emplace_back(line); });
}

LogRecorder::~LogRecorder() {
    // Installs a handler that does nothing; one set before the recorder is not put back.
    logging::log_system()->set_handler([](std::string_view) {});
}

// Unlike read_log_file, drops the lines without a prefix.
std::vector<log_entry> LogRecorder::entries() const {
    std::vector<log_entry> out;
    for (const auto& line : *lines_)
        if (auto e = parse_log_line(line))
            out.push_back(*e);
    return out;
}

void RecordingDesktop::show_message(const native_string_t& text) {
    messages.push_back(text);
    if (on_message)
        on_message();
}

LaunchResult
RecordingDesktop::relaunch_launcher(const native_string_t& current_file,
                                    const std::vector<native_string_t>& launcher_args) {
    // Thrown before anything is recorded, so `launches` does not show this attempt.
    if (throw_on_relaunch)
        throw std::runtime_error("relaunch failed in a test");
    launches.push_back({current_file, launcher_args});
    if (on_relaunch)
        on_relaunch();
    // Chosen after on_relaunch, which may therefore still set the result of this very launch. With
    // relaunch_errors {5, 0} and relaunch_error 2, the first launch fails with 5, the second
    // starts and the third fails with 2.
    const std::int32_t error = launches.size() <= relaunch_errors.size()
                                   ? relaunch_errors[launches.size() - 1]
                                   : relaunch_error;
    if (error != 0)
        return {false, error};
    return {true, 0};
}

// The returned function points at this recorder, which must stay in place and outlive it.
pause_function PauseRecorder::function() {
    return [this](std::chrono::milliseconds d) {
        pauses.push_back(d);
        if (on_pause)
            on_pause(static_cast<int>(pauses.size()));
    };
}

void put_directory_at(const std::filesystem::path& p) {
    std::filesystem::create_directories(p);
    tarvik::test::write_file_bytes(p / "inside", "x");
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // A failed step ends the loop and keeps the names read so far.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    // Directory iteration has no fixed order; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

std::unique_ptr<OtherVolumeDir> OtherVolumeDir::apart_from(const std::filesystem::path& work,
                                                           std::string& why_not) {
    const std::filesystem::path base = other_file_system_base(work, why_not);
    if (base.empty())
        return nullptr;
    return std::make_unique<OtherVolumeDir>(base);
}

OtherVolumeDir::OtherVolumeDir(const std::filesystem::path& base) {
    std::random_device random;
    path_ =
        base / ("tarvik-updater-test-" + std::to_string(random()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
}

OtherVolumeDir::~OtherVolumeDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::string unique_lock_name() {
    std::random_device random;
    return "TarvikLauncherTest-" + std::to_string(random()) + std::to_string(random());
}

void use_as_runtime_directory(const std::filesystem::path& dir) {
    // Only a private runtime directory holds the lock file (else it would
    // go to the application-data folder of the real home).
    std::error_code ec;
    // `replace` drops the group and other bits too; a failure is ignored here.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
    tarvik::test::set_environment_variable("XDG_RUNTIME_DIR", dir.u8string());
}

void isolate_run(RunOptions& options, PauseRecorder& pause, const std::filesystem::path& log_file,
                 const std::filesystem::path& runtime_dir) {
    use_as_runtime_directory(runtime_dir);
    options.lock_name = unique_lock_name();
    options.pause = pause.function();
    // Captured as text by value, so the callbacks stay valid after the path arguments are gone.
    const std::string log_text = log_file.u8string();
    options.log_file = [log_text] { return filesystem::parse_native(log_text); };
    // The installed builds and the record of the update beside the log,
    // never in the user's own folder.
    const std::string state_text = log_file.parent_path().u8string();
    options.state_directory = [state_text] { return filesystem::parse_native(state_text); };
}

} // namespace tarvik::updater::test
