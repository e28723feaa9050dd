// The success path of a real update, process start to exit (the updater
// exits right after spawning the relaunch), for NativeUpdater and for two
// builds of minimal_swap side by side: each iteration runs all three. Each
// update gets fresh files; the relaunched "launcher" is a copy of a trivial
// program. (Peak memory is measured by peak_rss, a small C program: a child
// spawned from this larger process would report this process's size from
// before its exec.)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// One real update by `program` with fresh files: the seconds from its start
// to its exit, or a negative value (and the error set) when it failed.
double timed_update(benchmark::State& state, const BenchDir& dir, const char* program) {
    const fs::path current = dir.root / "install" / "launcher";
    const fs::path fresh = dir.root / "downloads" / "launcher-new";
    std::error_code ec;
    fs::remove(current, ec); // the launcher the last update started may still run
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
        return -1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || fs::exists(fresh)) {
        state.SkipWithError("the update did not succeed");
        return -1;
    }
    return std::chrono::duration<double>(end - start).count();
}

// The updater measured: this build's, or the program TARVIK_BENCH_UPDATER_PROGRAM
// names (release_goals.sh measures the release artefact so).
const char* updater_under_test() {
    const char* program = std::getenv("TARVIK_BENCH_UPDATER_PROGRAM");
    return program && *program ? program : TARVIK_BENCH_UPDATER;
}

// Load on the machine only ever adds time: the fastest update is the
// steadiest figure of a program's own cost.
double fastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

double median_of(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The three programs in turn within every iteration, in an order that
// rotates, so that a slow spell of the disk (whose directory syncs are most
// of an update) falls on all three alike instead of on whichever
// repetition it meets. Counters: each program's median and fastest update
// in microseconds, and the updater's median over each yardstick's.
void BM_SideBySide(benchmark::State& state) {
    struct Program {
        const char* name;
        const char* file;
        std::vector<double> seconds;
    };
    Program programs[] = {{"NativeUpdater", updater_under_test(), {}},
                          {"minimal_swap", TARVIK_BENCH_MINIMAL, {}},
                          {"minimal_swap_static", TARVIK_BENCH_MINIMAL_STATIC, {}}};
    constexpr std::size_t count = std::size(programs);
    BenchDir dir;
    std::size_t turn = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < count; ++i) {
            Program& program = programs[(turn + i) % count];
            const double seconds = timed_update(state, dir, program.file);
            if (seconds < 0)
                return;
            program.seconds.push_back(seconds);
        }
        ++turn;
    }
    for (const Program& program : programs) {
        state.counters[std::string(program.name) + "_us"] = 1e6 * median_of(program.seconds);
        state.counters[std::string(program.name) + "_fastest_us"] = 1e6 * fastest(program.seconds);
    }
    const double updater = median_of(programs[0].seconds);
    state.counters["ratio_minimal_swap"] = updater / median_of(programs[1].seconds);
    state.counters["ratio_minimal_swap_static"] = updater / median_of(programs[2].seconds);
}

} // namespace

BENCHMARK(BM_SideBySide)->Iterations(150)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
