/*
 * Runs the real updater binary and the test launcher as child processes, and reads the outcome
 * from the files they leave: the launcher's record of its arguments, the updater's log and the
 * installed file. Helpers locate the programs in the build tree, build argument lists, and poll
 * for files or log lines up to a limit. The fixtures tie these together: UpdaterRunTest sets up
 * folders, environment and log path, and DownloadCheckEndToEnd adds two launcher files and the
 * checks for a refused update. Set-up order matters, because children inherit the environment and
 * the log path is looked up in it.
 */
#include "updater_process_support.h"

#include "NativeUpdater.h"
#include "executable_header.h"
#include "executable_images.h"
#include "scoped_env.h"
#include "test_support.h"
#include "updater_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#ifndef TARVIK_UPDATER_EXE
#error "TARVIK_UPDATER_EXE must name the NativeUpdater binary"
#endif
#ifndef TARVIK_TEST_LAUNCHER_EXE
#error "TARVIK_TEST_LAUNCHER_EXE must name the test launcher"
#endif

namespace tarvik::updater::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarvik::test::read_file_bytes;
using tarvik::test::write_file_bytes;

// Only stops a broken run from hanging the suite.
constexpr auto hang_guard = 120s;

fs::path updater_program() {
    return build_tree_path(TARVIK_UPDATER_EXE);
}

fs::path test_launcher_program() {
    return build_tree_path(TARVIK_TEST_LAUNCHER_EXE);
}

fs::path key_updater_program() {
    return build_tree_path(TARVIK_KEY_UPDATER_EXE);
}

// An unset folder stays an empty path instead of being resolved against the build tree, so callers
// can test empty() and skip the signed cases.
fs::path signed_launcher_dir() {
    const std::string dir = TARVIK_SIGNED_DIR;
    return dir.empty() ? fs::path() : build_tree_path(dir);
}

fs::path test_keys_dir() {
    return build_tree_path(TARVIK_TEST_KEYS_DIR);
}

// 251 is prime, so the first 251 bytes all differ and the sequence then repeats. With seed 'a'
// (97) the values start 97, 228, 108, since 2 * 131 % 251 is 11. Two different seeds differ at
// each position, so a mix of two files cannot pass for either one.
std::string pattern(char seed, std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>(seed + (i * 131) % 251);
    return s;
}

// The header overwrites the first 12 bytes without changing the length, so the result has the
// requested size but never less than 12: asking for 5 gives 12, asking for 100 gives 100. Started
// as a script, it just exits with success.
std::string script_launcher_bytes(char seed, std::size_t size) {
    const std::string header = "#!/bin/true\n";
    std::string s = pattern(seed, std::max(size, header.size()));
    s.replace(0, header.size(), header);
    return s;
}

// v1 must stay a prefix of v2: the end-to-end fixture makes its download by copying the launcher
// and appending only the bytes of v2 past the length of v1.
launcher_versions test_launcher_versions() {
    launcher_versions v;
    v.v1 = tarvik::test::read_file_bytes(test_launcher_program());
    v.v2 = v.v1 + tarvik::test::read_file_bytes(test_keys_dir() / "v2_suffix");
    return v;
}

std::vector<native_string_t> update_args(const fs::path& current, const fs::path& download,
                                         const std::vector<std::string>& launcher_args) {
    std::vector<native_string_t> args = {native_path(current), native_path(download)};
    for (const auto& a : launcher_args)
        args.push_back(N(a));
    return args;
}

// Must run before the log path is asked for and before a child starts. With both display variables
// removed, message texts go to standard error on POSIX instead of a box that waits for a click.
void isolate_updater_environment(const fs::path& home, const fs::path& runtime_dir) {
    tarvik::test::set_environment_variable("HOME", home.u8string());
    use_as_runtime_directory(runtime_dir);
    tarvik::test::set_environment_variable("DISPLAY", std::nullopt);
    tarvik::test::set_environment_variable("WAYLAND_DISPLAY", std::nullopt);
}

// An error while looking counts as "not there yet". True means only that the name exists; the
// content may still be incomplete unless the writer renames a finished file into place.
bool wait_for_file(const fs::path& file, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        if (fs::exists(file, ec))
            return true;
        sleep_ms(10);
    }
    return false;
}

// Reads the whole log again on each pass and compares the entry's full text, so a part of a line
// does not match.
bool wait_for_log_line(const fs::path& log_file, const std::string& line,
                       std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto lines = read_log_file(log_file);
        if (std::any_of(lines.begin(), lines.end(),
                        [&](const log_entry& e) { return e.text == line; }))
            return true;
        sleep_ms(10);
    }
    return false;
}

bool is_windows() {
    return native_executable_format().format == executable_format::kind::PE;
}

void record_opened_pages(const fs::path& browser, const fs::path& opened) {
    const std::string target = host_file_path(opened);
    ASSERT_FALSE(target.empty()) << opened;
    // Under Wine ShellExecuteW runs the prefix's https handler, the tests'
    // browser (tests/support/wine_browser.sh, the ctest fixture wine_browser),
    // which writes the page where this variable says.
    if (is_windows()) {
        tarvik::test::set_environment_variable("TARVIK_TEST_OPENED_PAGE", target);
        return;
    }
    // The page is written under a temporary name and then renamed, so a test waiting for the file
    // cannot read half an address. printf adds no newline, which lets the bytes be compared with
    // the address directly.
    write_launcher_file(browser, "#!/bin/sh\nprintf '%s' \"$1\" > \"" + target +
                                     ".partial\" && mv \"" + target + ".partial\" \"" + target +
                                     "\"\n");
    tarvik::test::set_environment_variable("BROWSER", browser.string());
}

// Returns only after the ready file appears, so an updater started next meets a launcher that is
// already running. Failures are recorded but do not stop the test, and the result can be null; a
// null launcher is not waited for.
std::unique_ptr<child_process> start_holding_launcher(const fs::path& program,
                                                      const fs::path& ready,
                                                      const fs::path& release,
                                                      std::chrono::milliseconds limit) {
    auto launcher = start_child(program, {N("--hold"), native_path(ready), native_path(release)});
    EXPECT_TRUE(launcher) << "the test launcher did not start";
    EXPECT_TRUE(launcher && wait_for_file(ready, limit)) << "the test launcher is not ready";
    return launcher;
}

// Setting the variable repeats a run with the same seed; text that is not a number gives 0.
unsigned crash_seed() {
    const char* seed_text = std::getenv("TARVIK_CRASH_SEED");
    return seed_text ? static_cast<unsigned>(std::strtoul(seed_text, nullptr, 10))
                     : std::random_device{}();
}

// A missing launcher decides the state alone: at_backup is then not looked at, so "backed up" does
// not prove that a backup exists.
std::string transaction_state(bool at_current, bool current_is_old, bool at_backup) {
    if (!at_current)
        return "backed up";
    if (current_is_old)
        return at_backup ? "old + backup" : "initial";
    return at_backup ? "installed, backup left" : "finished";
}

std::string describe_states(const std::map<std::string, int>& states) {
    std::string summary;
    for (const auto& [state, count] : states)
        summary += state + ": " + std::to_string(count) + "  ";
    return summary;
}

// Each argument ends with a NUL rather than being separated by one, so empty arguments survive:
// "a", NUL, NUL, "b", NUL gives "a", "" and "b". Bytes after the last NUL are dropped, and an
// empty record gives no arguments.
std::vector<std::string> split_record(const std::string& bytes) {
    std::vector<std::string> out;
    std::string current;
    for (char c : bytes) {
        if (c == '\0') {
            out.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    return out;
}

void UpdaterRunTest::SetUp() {
    // Taken before anything is touched, since runs can share the log folder and the launcher lock.
    turn_ = take_turn("TarvikUpdaterEndToEndTurn");
    fs::create_directories(home);
    fs::create_directories(current.parent_path());
    fs::create_directories(download.parent_path());
    isolate_updater_environment(home, home);
    tarvik::test::set_environment_variable("TARVIK_TEST_LAUNCHER_RECORD", record.u8string());
    tarvik::test::set_environment_variable("TARVIK_TEST_LAUNCHER_LOCK", std::nullopt);
    // Looked up only now because the path depends on the environment set above. The old log must
    // go, or a wait for the file or a line would be met by an earlier run.
    log_file = fs::path(filesystem::os_string(default_log_file()));
    std::error_code ec;
    fs::remove(log_file, ec);
    // Error reports an earlier run kept (a build that reports them): on
    // Windows the runs share the folder.
    fs::remove_all(log_file.parent_path() / "reports", ec);

    const auto versions = test_launcher_versions();
    launcher_v1 = versions.v1;
    launcher_v2 = versions.v2;
    ASSERT_FALSE(launcher_v1.empty()) << test_launcher_program();
}

void DownloadCheckEndToEnd::SetUp() {
    if (!message_boxes_return_at_once())
        GTEST_SKIP() << "a refused update shows a message box, which would wait for a click "
                        "here (Windows, or Wine with a display); the refusals are checked "
                        "through the desktop seam in updater_tests";
    UpdaterRunTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so it has to be checked
    // for here.
    if (HasFatalFailure())
        return;
    write_launcher_file(current, v1);
    write_launcher_file(download, v2);
}

// No value means that the updater did not start or did not finish within the guard.
std::optional<int> DownloadCheckEndToEnd::update_with(const fs::path& program) {
    auto updater =
        start_child(program, update_args(current, download, {"--foo"}), temp.path() / "stderr");
    if (!updater)
        return std::nullopt;
    return updater->wait(hang_guard);
}

// Keeps the order of the rest, so tests can check lines by position or the last line whether or
// not the build reports errors.
std::vector<log_entry> without_error_report_lines(std::vector<log_entry> lines) {
    const auto reporting = [](const log_entry& e) {
        return e.file == "NetQueue.cpp" || e.file == "SentryAPI.cpp" ||
               e.file == "report_outbox.cpp" || e.file == "updater_reports.cpp";
    };
    lines.erase(std::remove_if(lines.begin(), lines.end(), reporting), lines.end());
    return lines;
}

std::vector<log_entry> DownloadCheckEndToEnd::log() const {
    return without_error_report_lines(read_log_file(log_file));
}

// The record can exist before its bytes are written, so an empty read is repeated up to 1000
// times, 10 ms apart, before giving up with an empty string.
std::string DownloadCheckEndToEnd::recorded_arguments() const {
    std::string bytes = read_file_bytes(record);
    for (int i = 0; bytes.empty() && i < 1000; ++i) {
        sleep_ms(10);
        bytes = read_file_bytes(record);
    }
    return bytes;
}

std::string DownloadCheckEndToEnd::u(const fs::path& p) const {
    return U(native_path(p));
}

// False means there are no signed files and the caller should skip. An empty signature name
// installs the download without writing a signature beside it.
bool DownloadCheckEndToEnd::use_signed_download(const std::string& signature) {
    const fs::path dir = signed_launcher_dir();
    if (dir.empty())
        return false;
    EXPECT_EQ(read_file_bytes(dir / "launcher-v2"), v2);
    write_launcher_file(download, read_file_bytes(dir / "launcher-v2"));
    if (!signature.empty())
        write_file_bytes(signature_of_download(), read_file_bytes(dir / signature));
    return true;
}

fs::path DownloadCheckEndToEnd::signature_of_download() const {
    return download.string() + ".minisig";
}

void DownloadCheckEndToEnd::expect_refused_and_old_launcher_started(const std::string& reason) {
    expect_refused_and_old_launcher_started(reason, v1);
}

// Call it after the updater has exited, as the installed file and its folder are checked without
// waiting. The arguments expected are the "--foo" that update_with passes plus the "--skipUpdate"
// the updater adds.
void DownloadCheckEndToEnd::expect_refused_and_old_launcher_started(const std::string& reason,
                                                                    const std::string& installed) {
    std::error_code ec;
    EXPECT_TRUE(fs::is_regular_file(current, ec) && read_file_bytes(current) == installed)
        << "the installed launcher changed";
    EXPECT_EQ(names_in(current.parent_path()),
              std::vector<std::string>{current.filename().string()})
        << "a backup or a partial file was left";
    ASSERT_TRUE(wait_for_file(record, hang_guard)) << "the old launcher was not started";
    EXPECT_EQ(split_record(recorded_arguments()),
              (std::vector<std::string>{"--foo", "--skipUpdate"}));
    const auto lines = log();
    const std::string refusal = "Refusing to update: the new file " + u(download) + " ";
    const auto line = std::find_if(lines.begin(), lines.end(), [&](const log_entry& e) {
        return e.text.rfind(refusal, 0) == 0;
    });
    ASSERT_NE(line, lines.end()) << "no refusal line in the log";
    EXPECT_EQ(line->level, "Error");
    EXPECT_NE(line->text.find(reason), std::string::npos) << line->text;
    const std::string end = ". Nothing was changed.";
    // The min keeps substr in range: a text shorter than the ending is compared whole and fails
    // instead of throwing.
    EXPECT_EQ(line->text.substr(line->text.size() - std::min(line->text.size(), end.size())), end);
    EXPECT_EQ(lines.back().text, "Update failed!");
}

bool DownloadCheckEndToEnd::holds_v1() const {
    std::error_code ec;
    return fs::is_regular_file(current, ec) && read_file_bytes(current) == v1;
}

} // namespace tarvik::updater::test
