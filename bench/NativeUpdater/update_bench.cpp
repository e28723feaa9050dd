// The success path of a real update, process start to exit (the updater
// exits right after spawning the relaunch), for NativeUpdater and for
// minimal_swap side by side in one run. Each iteration gets fresh files; the
// relaunched "launcher" is a copy of a trivial program. (Peak memory is
// measured by peak_rss, a small C program: a child spawned from this larger
// process would report this process's size from before its exec.)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct BenchDir {
    fs::path root;
    BenchDir() {
        std::string templ = (fs::temp_directory_path() / "tarvik-update-bench.XXXXXX").string();
        root = ::mkdtemp(templ.data());
        fs::create_directories(root / "install");
        fs::create_directories(root / "downloads");
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    }
    ~BenchDir() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

void run_update(benchmark::State& state, const char* program) {
    BenchDir dir;
    const fs::path current = dir.root / "install" / "launcher";
    const fs::path fresh = dir.root / "downloads" / "launcher-new";
    for (auto _ : state) {
        std::error_code ec;
        fs::remove(current, ec);
        fs::copy_file(TARVIK_BENCH_RELAUNCH_TARGET, current, fs::copy_options::overwrite_existing);
        fs::copy_file(TARVIK_BENCH_RELAUNCH_TARGET, fresh, fs::copy_options::overwrite_existing);
        std::vector<std::string> args = {program, current.string(), fresh.string(), "--workDir",
                                         "My Data"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        if (posix_spawn(&pid, program, nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("cannot start the program");
            return;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || fs::exists(fresh)) {
            state.SkipWithError("the update did not succeed");
            return;
        }
    }
}

// The updater measured: this build's, or the program TARVIK_BENCH_UPDATER_PROGRAM
// names (release_goals.sh measures the release artefact so).
const char* updater_under_test() {
    const char* program = std::getenv("TARVIK_BENCH_UPDATER_PROGRAM");
    return program && *program ? program : TARVIK_BENCH_UPDATER;
}

// Load on the machine only ever adds time: the fastest repetition is the
// steadiest figure of a program's own cost.
double fastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

} // namespace

BENCHMARK_CAPTURE(run_update, NativeUpdater, updater_under_test())
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0)
    ->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(run_update, minimal_swap, TARVIK_BENCH_MINIMAL)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0)
    ->ComputeStatistics("min", fastest);
// The same yardstick linked as the release artefact is (C++ runtime linked
// in, sections collected, stripped).
BENCHMARK_CAPTURE(run_update, minimal_swap_static, TARVIK_BENCH_MINIMAL_STATIC)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0)
    ->ComputeStatistics("min", fastest);

BENCHMARK_MAIN();
