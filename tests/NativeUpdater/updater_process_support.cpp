/*
 * Builds the inputs, environment and child processes for tests that run the real updater, and
 * reads back what those runs leave behind. The fixture's set-up takes a turn, redirects the
 * environment and only then works out the log path, so children started later inherit the
 * redirected settings. Launcher contents come from the built test launcher, and progress is
 * observed by polling for files.
 */
#include "updater_process_support.h"

#include "NativeUpdater.h"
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

fs::path updater_program() {
    return build_tree_path(TARVIK_UPDATER_EXE);
}

fs::path test_launcher_program() {
    return build_tree_path(TARVIK_TEST_LAUNCHER_EXE);
}

fs::path key_updater_program() {
    return build_tree_path(TARVIK_KEY_UPDATER_EXE);
}

fs::path signed_launcher_dir() {
    const std::string dir = TARVIK_SIGNED_DIR;
    return dir.empty() ? fs::path() : build_tree_path(dir);
}

fs::path test_keys_dir() {
    return build_tree_path(TARVIK_TEST_KEYS_DIR);
}

// The step 131 shares no factor with 251, so the offsets repeat only after 251 bytes. With seed
// 'A' (65) the first values are 65, 196 and 76, the last from 262 % 251 = 11.
std::string pattern(char seed, std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>(seed + (i * 131) % 251);
    return s;
}

std::string script_launcher_bytes(char seed, std::size_t size) {
    const std::string header = "#!/bin/true\n";
    // A size below the 12-byte header is raised to 12, so the script line is never cut short.
    std::string s = pattern(seed, std::max(size, header.size()));
    s.replace(0, header.size(), header);
    return s;
}

launcher_versions test_launcher_versions() {
    launcher_versions v;
    v.v1 = tarvik::test::read_file_bytes(test_launcher_program());
    // The second version begins with the whole first one, which lets a test turn a copied v1 file
    // into v2 by appending the remainder.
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

void isolate_updater_environment(const fs::path& home, const fs::path& runtime_dir) {
    tarvik::test::set_environment_variable("HOME", home.u8string());
    use_as_runtime_directory(runtime_dir);
    tarvik::test::set_environment_variable("DISPLAY", std::nullopt);
    tarvik::test::set_environment_variable("WAYLAND_DISPLAY", std::nullopt);
}

bool wait_for_file(const fs::path& file, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // With the error code overload a failed query counts as not there yet instead of throwing.
        // Existence alone ends the wait, so the file may still be being written.
        std::error_code ec;
        if (fs::exists(file, ec))
            return true;
        sleep_ms(10);
    }
    return false;
}

std::unique_ptr<child_process> start_holding_launcher(const fs::path& program,
                                                      const fs::path& ready,
                                                      const fs::path& release,
                                                      std::chrono::milliseconds limit) {
    auto launcher = start_child(program, {N("--hold"), native_path(ready), native_path(release)});
    EXPECT_TRUE(launcher) << "the test launcher did not start";
    // These checks don't stop the caller, and the returned pointer can be null. A ready file left
    // from an earlier start would end the wait at once.
    EXPECT_TRUE(launcher && wait_for_file(ready, limit)) << "the test launcher is not ready";
    return launcher;
}

unsigned crash_seed() {
    const char* seed_text = std::getenv("TARVIK_CRASH_SEED");
    // Text that doesn't start with a number gives seed 0.
    return seed_text ? static_cast<unsigned>(std::strtoul(seed_text, nullptr, 10))
                     : std::random_device{}();
}

std::string transaction_state(bool at_current, bool current_is_old, bool at_backup) {
    // Without a file at the current path the other two flags are ignored.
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

// Each entry ends with a zero byte, so empty arguments survive: "a\0\0b\0" gives "a", "" and "b".
// Bytes after the last zero are dropped.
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
    turn_ = take_turn("TarvikUpdaterEndToEndTurn");
    fs::create_directories(home);
    fs::create_directories(current.parent_path());
    fs::create_directories(download.parent_path());
    isolate_updater_environment(home, home);
    tarvik::test::set_environment_variable("TARVIK_TEST_LAUNCHER_RECORD", record.u8string());
    tarvik::test::set_environment_variable("TARVIK_TEST_LAUNCHER_LOCK", std::nullopt);
    // Must follow the environment changes above, because the default log path depends on them.
    log_file = fs::path(filesystem::os_string(default_log_file()));
    std::error_code ec;
    fs::remove(log_file, ec);

    const auto versions = test_launcher_versions();
    launcher_v1 = versions.v1;
    launcher_v2 = versions.v2;
    // A fatal failure returns from this function only, so a derived SetUp has to check
    // HasFatalFailure before going on.
    ASSERT_FALSE(launcher_v1.empty()) << test_launcher_program();
}

} // namespace tarvik::updater::test
