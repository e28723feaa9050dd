// Small requests to a loopback server: through NetQueue, and through a plain
// libcurl multi loop doing the same requests at the same concurrency, in the
// same run. The plain loop fills every free slot at once; the queue starts
// at most one new transfer per worker pass, which is what this measures.
//
// Arguments: max_running (the same for both), and a delay the server waits
// before each response. Counters per run of 2,000 requests:
//   queue_rps, plain_rps  requests per second
//   ratio                 queue_rps / plain_rps
//
// BM_OfflineRetryPasses counts how often a request that its handler keeps
// retrying is failed while there is no connection (passes_per_second).
//
//   build/<dir>/bench/net/net_bench --benchmark_repetitions=3
//       --benchmark_report_aggregates_only=true
#include "http_test_server.h"
#include "logging/LogSystem.h"
#include "net/NetQueue.h"
#include "net/NetRequest.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int request_count = 2000;

using Clock = std::chrono::steady_clock;

std::size_t discard(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

int no_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return 0;
}

// The same transfer options the queue sets that matter for a small GET.
CURL* make_easy(const std::string& url) {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &no_progress);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    return easy;
}

// Returns the number of transfers that ended with status 200.
int plain_multi_loop(const std::string& url, int concurrency) {
    CURLM* multi = curl_multi_init();
    int started = 0, ok = 0, running = 0, active = 0;
    while (started < request_count || active > 0) {
        while (active < concurrency && started < request_count) {
            curl_multi_add_handle(multi, make_easy(url));
            ++started;
            ++active;
        }
        curl_multi_perform(multi, &running);
        curl_multi_wait(multi, nullptr, 0, 1000, nullptr);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            CURL* easy = message->easy_handle;
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            ok += (message->data.result == CURLE_OK && status == 200) ? 1 : 0;
            curl_multi_remove_handle(multi, easy);
            curl_easy_cleanup(easy);
            --active;
        }
    }
    curl_multi_cleanup(multi);
    return ok;
}

int through_queue(tarvik::net::NetQueue& queue, const std::string& url) {
    std::vector<std::shared_ptr<tarvik::net::NetRequest>> requests;
    requests.reserve(request_count);
    for (int i = 0; i < request_count; ++i) {
        requests.push_back(tarvik::net::NetRequest::create(url));
        queue.enqueue(requests.back());
    }
    int ok = 0;
    for (const auto& request : requests) {
        request->completion_future().wait();
        ok += request->response.kind == tarvik::net::NetResultKind::SUCCESS ? 1 : 0;
    }
    return ok;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_QueueAgainstPlainMulti(benchmark::State& state) {
    // The queue logs four lines per request; they are formatted as in a real
    // run but not written anywhere, so the figure is the queue's, not the
    // disk's.
    logging::log_system()->set_handler([](std::string_view) {});
    const int concurrency = static_cast<int>(state.range(0));
    tarvik::test::HttpTestServer server;
    tarvik::test::HttpResponseScript small;
    small.body = "ok";
    // A server that takes its time makes concurrency matter.
    small.delay = std::chrono::milliseconds(state.range(1));
    server.set_route("/small", small);
    const std::string url = server.url("/small");

    tarvik::net::NetQueueSettings settings;
    settings.max_running = concurrency;
    tarvik::net::NetQueue queue(settings);

    double queue_seconds = 0, plain_seconds = 0;
    int failures = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto plain_start = Clock::now();
        failures += request_count - plain_multi_loop(url, concurrency);
        plain_seconds += seconds_since(plain_start);
        state.ResumeTiming();

        const auto queue_start = Clock::now();
        failures += request_count - through_queue(queue, url);
        queue_seconds += seconds_since(queue_start);
    }
    const double runs = static_cast<double>(state.iterations());
    const double queue_rps = runs * request_count / queue_seconds;
    const double plain_rps = runs * request_count / plain_seconds;
    state.counters["queue_rps"] = queue_rps;
    state.counters["plain_rps"] = plain_rps;
    state.counters["ratio"] = queue_rps / plain_rps;
    state.counters["failures"] = failures;
    state.SetItemsProcessed(state.iterations() * request_count);
}

BENCHMARK(BM_QueueAgainstPlainMulti)
    ->ArgNames({"max_running", "server_delay_ms"})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({4, 0})
    ->Args({8, 0})
    ->Args({16, 0})
    ->Args({4, 2})
    ->Args({8, 2})
    ->Args({16, 2})
    ->Args({32, 2})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A request whose handler keeps asking for a retry while there is no
// connection: how often the worker fails and puts it back. Each pass logs a
// line, so this is also the rate at which such a request fills the log; the
// worker's one-second wait per pass keeps it near 1.
void BM_OfflineRetryPasses(benchmark::State& state) {
    logging::log_system()->set_handler([](std::string_view) {});
    struct AlwaysRetry : tarvik::net::NetHandler {
        tarvik::net::NetFinalizeResult finalize(tarvik::net::NetRequest*) override {
            ++passes;
            return give_up ? tarvik::net::NetFinalizeResult::DONE
                           : tarvik::net::NetFinalizeResult::RETRY;
        }
        std::atomic<long> passes{0};
        std::atomic<bool> give_up{false};
    };
    double seconds = 0;
    long passes = 0;
    for (auto _ : state) {
        tarvik::net::NetQueueSettings settings;
        settings.has_connection = [] { return false; };
        tarvik::net::NetQueue queue(settings);
        auto handler = std::make_shared<AlwaysRetry>();
        auto request = tarvik::net::NetRequest::create("http://127.0.0.1:9/");
        request->set_handler(handler);
        const auto start = Clock::now();
        queue.enqueue(request);
        std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
        passes += handler->passes.load();
        seconds += seconds_since(start);
        handler->give_up = true;
        request->completion_future().wait();
    }
    state.counters["passes_per_second"] = static_cast<double>(passes) / seconds;
}

BENCHMARK(BM_OfflineRetryPasses)
    ->ArgNames({"window_ms"})
    ->Arg(3000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
