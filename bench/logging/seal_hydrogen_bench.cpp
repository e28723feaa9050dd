// The real libhydrogen (commit 850c6bd) doing the work of logging::protect_text,
// built twice from the shared folder's archive (bench/logging/seal.cmake):
//
//   BM_HydrogenProtect/<build>/<n>  one protected line of n bytes, after the exchange
//   BM_HydrogenPermute/<build>      one permutation, 64 in a row (BM_PermuteWithEngine's
//                                   counterpart)
//   BM_SideBySide/<n>               ours, the -O2 -march=native build and the -O2
//                                   build taking turns, 16 seals each, within every
//                                   iteration, so a busy spell of the machine falls
//                                   on all three alike. Counters: microseconds per
//                                   seal of each, and ours / theirs (the goal:
//                                   ours / native <= 0.8)
//
// Both libraries seal to the build's public key with its context, and each
// seal makes its own std::string, as protect_text returns one.
#include "logging/protect.h"
#include "logging/seal/hex.h"
#include "logging/seal/log_data_crypto.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" {
int tarvik_hydrogen_o2_start(const std::uint8_t* public_key, const char* context);
int tarvik_hydrogen_o2_protect(char* out, std::size_t out_size, const std::uint8_t* text,
                               std::size_t len);
int tarvik_hydrogen_native_start(const std::uint8_t* public_key, const char* context);
int tarvik_hydrogen_native_protect(char* out, std::size_t out_size, const std::uint8_t* text,
                                   std::size_t len);
void tarvik_hydrogen_o2_permute(std::uint8_t* state, std::size_t times);
void tarvik_hydrogen_native_permute(std::uint8_t* state, std::size_t times);
}

namespace {

namespace seal = logging::seal;

struct HydrogenBuild {
    int (*start)(const std::uint8_t*, const char*);
    int (*protect)(char*, std::size_t, const std::uint8_t*, std::size_t);
    void (*permute)(std::uint8_t*, std::size_t);
};

const HydrogenBuild O2{tarvik_hydrogen_o2_start, tarvik_hydrogen_o2_protect,
                       tarvik_hydrogen_o2_permute};
const HydrogenBuild NATIVE{tarvik_hydrogen_native_start, tarvik_hydrogen_native_protect,
                           tarvik_hydrogen_native_permute};

// Both builds run their exchange to the build's key once.
void start_both() {
    static const bool started = [] {
        const seal::LogDataCrypto& settings = seal::process_log_data_crypto();
        std::uint8_t pk[32];
        if (seal::hex2bin(pk, sizeof pk, settings.public_key_hex()) != 32 ||
            O2.start(pk, settings.context().c_str()) != 0 ||
            NATIVE.start(pk, settings.context().c_str()) != 0)
            std::abort();
        return true;
    }();
    (void)started;
}

std::string line_of(std::size_t n) {
    std::string s;
    while (s.size() < n)
        s += "user token 0123456789abcdef; ";
    s.resize(n);
    return s;
}

std::string hydrogen_protect(const HydrogenBuild& build, const std::string& text) {
    std::string out(2 * text.size() + 143, '\0');
    build.protect(out.data(), out.size(), reinterpret_cast<const std::uint8_t*>(text.data()),
                  text.size());
    out.pop_back(); // its NUL
    return out;
}

void BM_HydrogenProtect(benchmark::State& state, const HydrogenBuild* build) {
    start_both();
    const std::string text = line_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(hydrogen_protect(*build, text));
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK_CAPTURE(BM_HydrogenProtect, native, &NATIVE)->Arg(32)->Arg(1024);
BENCHMARK_CAPTURE(BM_HydrogenProtect, o2, &O2)->Arg(32)->Arg(1024);

void BM_HydrogenPermute(benchmark::State& state, const HydrogenBuild* build) {
    constexpr std::size_t TIMES = 64;
    alignas(16) std::uint8_t st[48] = {1};
    for (auto _ : state) {
        build->permute(st, TIMES);
        benchmark::DoNotOptimize(st);
    }
    state.SetItemsProcessed(state.iterations() * TIMES);
}
BENCHMARK_CAPTURE(BM_HydrogenPermute, native, &NATIVE);
BENCHMARK_CAPTURE(BM_HydrogenPermute, o2, &O2);

template <typename Seal>
double batch_seconds(Seal seal_one) {
    constexpr int BATCH = 16;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < BATCH; ++i)
        seal_one();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SideBySide(benchmark::State& state) {
    start_both();
    const std::string text = line_of(static_cast<std::size_t>(state.range(0)));
    benchmark::DoNotOptimize(logging::protect_text(text)); // our exchange
    double ours = 0, native = 0, o2 = 0;
    for (auto _ : state) {
        ours += batch_seconds([&] { benchmark::DoNotOptimize(logging::protect_text(text)); });
        native += batch_seconds([&] { benchmark::DoNotOptimize(hydrogen_protect(NATIVE, text)); });
        o2 += batch_seconds([&] { benchmark::DoNotOptimize(hydrogen_protect(O2, text)); });
    }
    const double seals = 16.0 * static_cast<double>(state.iterations());
    state.counters["ours_us"] = 1e6 * ours / seals;
    state.counters["native_us"] = 1e6 * native / seals;
    state.counters["o2_us"] = 1e6 * o2 / seals;
    state.counters["ours/native"] = ours / native;
    state.counters["ours/o2"] = ours / o2;
}
BENCHMARK(BM_SideBySide)->Arg(32)->Arg(1024);

} // namespace
