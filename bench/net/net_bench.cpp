// The network queue against a plain libcurl multi loop doing the same
// requests at the same concurrency, in the same run, to a keep-alive
// loopback server that waits a fixed delay before each response.
//
// The plain loop is what a careful libcurl user writes: it fills every free
// slot, reads finished transfers right after curl_multi_perform, and only
// then waits (curl_multi_poll). Both sides use one multi handle and reuse
// connections.
//
// BM_QueueAgainstPlainMulti arguments: max_running (the same for both), the
// server's delay in ms, the body size in bytes. Counters:
//   queue_rps, plain_rps  requests per second
//   ratio                 queue_rps / plain_rps (1 = as fast; goal >= 0.95)
//
// BM_StartWhileOthersRun: with four slow transfers in flight (the server
// holds their replies), the time from enqueue() to the request's head at the
// server, median and worst of 50 requests (goal: median under 5 ms).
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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// What a careful user keeps of each transfer: the response headers, as the
// queue keeps them, and libcurl's error text.
struct PlainTransfer {
    std::map<std::string, std::string> headers;
    char error[CURL_ERROR_SIZE] = {};
};

std::size_t discard(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

std::size_t keep_header(char* data, std::size_t size, std::size_t count, void* user) {
    const std::string_view line(data, size * count);
    const auto colon = line.find(": ");
    if (colon != std::string_view::npos)
        static_cast<PlainTransfer*>(user)->headers[std::string(line.substr(0, colon))] =
            std::string(line.substr(colon + 1));
    return size * count;
}

int no_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return 0;
}

// The same transfer as the queue's for a GET: the options its requests must
// carry (User-Agent, redirects, encodings, the cookie engine, the low-speed
// limit, the connect time-out), a header and a progress callback. What
// remains between the two sides is the queue's own work: its lock and
// wake-ups, its log lines, the handler and the completion future; and the
// queue keeps its handles between requests, where this loop, as most libcurl
// users write it, makes a new one for each.
CURL* make_easy(const std::string& url, PlainTransfer& transfer) {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error);
    curl_easy_setopt(easy, CURLOPT_USERAGENT,
                     tarvik::net::NetQueueSettings{}.default_user_agent.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 30L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &keep_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &no_progress);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
    return easy;
}

// Returns the number of transfers that ended with status 200.
// `multi` lives as long as the queue does, so both keep their connections.
int plain_multi_loop(CURLM* multi, const std::string& url, int concurrency, int count) {
    int started = 0, ok = 0, running = 0, active = 0;
    while (started < count || active > 0) {
        while (active < concurrency && started < count) {
            auto* transfer = new PlainTransfer;
            curl_multi_add_handle(multi, make_easy(url, *transfer));
            ++started;
            ++active;
        }
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            CURL* easy = message->easy_handle;
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            ok += (message->data.result == CURLE_OK && status == 200) ? 1 : 0;
            char* transfer = nullptr;
            curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
            curl_multi_remove_handle(multi, easy);
            curl_easy_cleanup(easy);
            delete reinterpret_cast<PlainTransfer*>(transfer);
            --active;
        }
        if (active < concurrency && started < count)
            continue; // refill before waiting
        if (active > 0)
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    return ok;
}

int through_queue(tarvik::net::NetQueue& queue, const std::string& url, int count) {
    std::vector<std::shared_ptr<tarvik::net::NetRequest>> requests;
    requests.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        requests.push_back(tarvik::net::NetRequest::create(url));
        queue.enqueue(requests.back());
    }
    // The last one first: the caller learns when the batch is done without
    // being woken for every request on the way.
    requests.back()->completion_future().wait();
    int ok = 0;
    for (const auto& request : requests) {
        request->completion_future().wait();
        ok += request->response.kind == tarvik::net::NetResultKind::SUCCESS ? 1 : 0;
    }
    return ok;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// About a third of a second per side at the rate the settings allow.
int requests_for(int concurrency, int delay_ms, long body_bytes) {
    const double per_request_ms = delay_ms + 0.1 + static_cast<double>(body_bytes) / 2.0e6;
    const double wanted = 330.0 * concurrency / per_request_ms;
    return static_cast<int>(std::clamp(wanted, 8.0 * concurrency, 20000.0));
}

void BM_QueueAgainstPlainMulti(benchmark::State& state) {
    // The queue logs four lines per request; they are formatted as in a real
    // run but not written anywhere, so the figure is the queue's, not the
    // disk's.
    logging::log_system()->set_handler([](std::string_view) {});
    const int concurrency = static_cast<int>(state.range(0));
    const int delay_ms = static_cast<int>(state.range(1));
    const long body_bytes = static_cast<long>(state.range(2));
    const int count = requests_for(concurrency, delay_ms, body_bytes);
    tarvik::test::HttpTestServer server;
    tarvik::test::HttpResponseScript script;
    script.body.assign(static_cast<std::size_t>(body_bytes), 'b');
    script.delay = std::chrono::milliseconds(delay_ms);
    server.set_route("/r", script);
    const std::string url = server.url("/r");

    tarvik::net::NetQueueSettings settings;
    settings.max_running = concurrency;
    tarvik::net::NetQueue queue(settings);

    // Rounds of plain then queue, alternating, so that a burst of load on
    // the machine hits both sides; the medians of the rounds are compared.
    constexpr int rounds = 7;
    const int per_round = std::max(count / rounds, concurrency);
    std::vector<double> queue_rates, plain_rates;
    int failures = 0;
    CURLM* multi = curl_multi_init();
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            const auto plain_start = Clock::now();
            failures += per_round - plain_multi_loop(multi, url, concurrency, per_round);
            plain_rates.push_back(per_round / seconds_since(plain_start));
            const auto queue_start = Clock::now();
            failures += per_round - through_queue(queue, url, per_round);
            queue_rates.push_back(per_round / seconds_since(queue_start));
        }
    }
    curl_multi_cleanup(multi);
    const double queue_rps = median(queue_rates);
    const double plain_rps = median(plain_rates);
    state.counters["requests"] = per_round * rounds;
    state.counters["queue_rps"] = queue_rps;
    state.counters["plain_rps"] = plain_rps;
    state.counters["ratio"] = queue_rps / plain_rps;
    state.counters["failures"] = failures;
}

void queue_matrix(benchmark::internal::Benchmark* b) {
    for (const long body : {2L, 1L << 20})
        for (const long delay : {0L, 2L, 20L})
            for (const long running : {1L, 4L, 16L, 32L})
                b->Args({running, delay, body});
}

BENCHMARK(BM_QueueAgainstPlainMulti)
    ->ArgNames({"max_running", "server_delay_ms", "body_bytes"})
    ->Apply(queue_matrix)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Holds the replies of /slow until released, and stamps the arrival of each
// /probe head.
class SlowServer {
public:
    SlowServer() {
        server.set_fallback([this](const tarvik::test::HttpRequestRecord& record) {
            std::unique_lock<std::mutex> lock(mutex_);
            if (record.path == "/probe") {
                arrived_ = Clock::now();
                ++probes_;
                changed_.notify_all();
            } else {
                ++slow_open_;
                changed_.notify_all();
                changed_.wait(lock, [&] { return released_; });
            }
            tarvik::test::HttpResponseScript script;
            script.body = "ok";
            return script;
        });
    }
    ~SlowServer() {
        release();
        server.stop();
    }
    void wait_for_slow(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return slow_open_ >= count; });
    }
    Clock::time_point wait_for_probe(int number) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return probes_ >= number; });
        return arrived_;
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

    tarvik::test::HttpTestServer server;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int slow_open_ = 0;
    int probes_ = 0;
    bool released_ = false;
    Clock::time_point arrived_;
};

void BM_StartWhileOthersRun(benchmark::State& state) {
    logging::log_system()->set_handler([](std::string_view) {});
    constexpr int probes = 50;
    std::vector<double> starts_ms;
    for (auto _ : state) {
        SlowServer slow;
        tarvik::net::NetQueueSettings settings;
        settings.max_running = 8;
        tarvik::net::NetQueue queue(settings);
        std::vector<std::shared_ptr<tarvik::net::NetRequest>> slow_requests;
        for (int i = 0; i < 4; ++i) {
            slow_requests.push_back(tarvik::net::NetRequest::create(slow.server.url("/slow")));
            queue.enqueue(slow_requests.back());
        }
        slow.wait_for_slow(4);
        for (int i = 1; i <= probes; ++i) {
            auto probe = tarvik::net::NetRequest::create(slow.server.url("/probe"));
            const auto enqueued = Clock::now();
            queue.enqueue(probe);
            const auto arrived = slow.wait_for_probe(i);
            starts_ms.push_back(
                std::chrono::duration<double, std::milli>(arrived - enqueued).count());
            probe->completion_future().wait();
        }
        slow.release();
        for (const auto& request : slow_requests)
            request->completion_future().wait();
    }
    std::sort(starts_ms.begin(), starts_ms.end());
    state.counters["start_median_ms"] = starts_ms[starts_ms.size() / 2];
    state.counters["start_max_ms"] = starts_ms.back();
}

BENCHMARK(BM_StartWhileOthersRun)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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
