// Lines per second into a real file, flushed after every line, from one and
// from eight threads: our log statements against spdlog's basic_file_sink_mt
// with flush_on(trace), both writing the same line (level, UTC time to the
// sub-microsecond, file name, line number, text) in the same run. Also the
// cost of a statement that is dropped (debug).
//
//   build/native/bench/logging/logging_bench
//
// The report ends with the ratio of our time per line to spdlog's.
#include "filesystem/base_filesystem.h"
#include "filesystem/path.h"
#include "logging/Log.h"
#include "logging/LogSystem.h"

#include <benchmark/benchmark.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

std::filesystem::path bench_dir() {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() /
                 ("tarvik-logging-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

void ensure_file_log() {
    static const bool done = [] {
        const auto filesystem = tarvik::filesystem::make_native_filesystem();
        logging::init_file_log(
            *filesystem, tarvik::filesystem::parse_native((bench_dir() / "tarvik.log").string()),
            false);
        return true;
    }();
    (void)done;
}

std::shared_ptr<spdlog::logger> spdlog_file_logger() {
    static const std::shared_ptr<spdlog::logger> logger = [] {
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(
            (bench_dir() / "spdlog.log").string(), true);
        auto l = std::make_shared<spdlog::logger>("bench", sink);
        // The same layout as our lines: "[Info: 2026-01-02 03:04:05.123456789: file.cpp(12)] ".
        l->set_pattern("[%l: %Y-%m-%d %H:%M:%S.%F: %s(%#)] %v", spdlog::pattern_time_type::utc);
        l->set_level(spdlog::level::info);
        l->flush_on(spdlog::level::trace);
        return l;
    }();
    return logger;
}

void BM_TarvikFileLine(benchmark::State& state) {
    ensure_file_log();
    long i = 0;
    for (auto _ : state) {
        LOG_LINE(INFO) << "update step " << i++ << ": moved the launcher file into place";
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TarvikFileLine)->Threads(1)->Threads(8)->UseRealTime();

void BM_SpdlogFileLine(benchmark::State& state) {
    const auto logger = spdlog_file_logger();
    long i = 0;
    for (auto _ : state) {
        logger->log(spdlog::source_loc{__FILE__, __LINE__, SPDLOG_FUNCTION}, spdlog::level::info,
                    "update step {}: moved the launcher file into place", i++);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpdlogFileLine)->Threads(1)->Threads(8)->UseRealTime();

// The breadcrumb form, as the updater writes every step (no client installed).
void BM_TarvikFileBreadcrumb(benchmark::State& state) {
    ensure_file_log();
    long i = 0;
    for (auto _ : state) {
        LOG_BREADCRUMB(INFO, UPDATE)
            << "update step " << i++ << ": moved the launcher file into place";
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TarvikFileBreadcrumb)->Threads(1)->Threads(8)->UseRealTime();

void BM_TarvikDroppedDebug(benchmark::State& state) {
    long i = 0;
    for (auto _ : state) {
        LOG_LINE(DEBUG) << "dropped " << i++;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TarvikDroppedDebug);

void BM_TarvikDroppedDebugBreadcrumb(benchmark::State& state) {
    long i = 0;
    for (auto _ : state) {
        LOG_BREADCRUMB(DEBUG, UPDATE) << "dropped " << i++;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TarvikDroppedDebugBreadcrumb);

void BM_SpdlogDroppedDebug(benchmark::State& state) {
    const auto logger = spdlog_file_logger();
    long i = 0;
    for (auto _ : state) {
        logger->log(spdlog::source_loc{__FILE__, __LINE__, SPDLOG_FUNCTION}, spdlog::level::debug,
                    "dropped {}", i++);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SpdlogDroppedDebug);

// The console report, and afterwards the time of ours against spdlog's for
// each pair of cases (the median when repetitions were asked for).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colour only on a terminal, as the library's own console report does.
    RatioReporter() : ConsoleReporter(::isatty(::fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median)
                continue;
            const std::string key = run.run_name.function_name + " " + std::to_string(run.threads);
            auto& [time, from_median] = times_[key];
            if (median || !from_median) {
                time = run.GetAdjustedRealTime();
                from_median = median;
            }
        }
    }

    void print_ratios() const {
        const std::pair<const char*, const char*> pairs[] = {
            {"BM_TarvikFileLine", "BM_SpdlogFileLine"},
            {"BM_TarvikDroppedDebug", "BM_SpdlogDroppedDebug"},
        };
        std::printf("\nours / spdlog, time per statement (below 1: ours is faster)\n");
        for (const auto& [ours, theirs] : pairs) {
            for (int threads : {1, 8}) {
                const auto a = times_.find(std::string(ours) + " " + std::to_string(threads));
                const auto b = times_.find(std::string(theirs) + " " + std::to_string(threads));
                if (a == times_.end() || b == times_.end() || b->second.first <= 0)
                    continue;
                std::printf("  %-22s %d thread%s: %.2f\n", ours + 3, threads,
                            threads == 1 ? "" : "s", a->second.first / b->second.first);
            }
        }
    }

private:
    // function name and thread count -> (real time, taken from a median)
    std::map<std::string, std::pair<double, bool>> times_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    logging::close_file_log();
    spdlog::shutdown();
    std::error_code ec;
    std::filesystem::remove_all(bench_dir(), ec);
    return 0;
}
