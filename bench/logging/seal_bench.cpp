// Cost of sealing protected log lines.
//
//   BM_Protect/<n>                one protected line of n bytes (secretbox + hex),
//                                 after the one-time key exchange: seals per second
//   BM_ProtectWithEngine/<e>/<n>  the same with each Gimli engine this processor runs
//   BM_PermuteWithEngine/<e>      one permutation of each engine, as a seal chains them
//   BM_HexFloor/<n>               hex encoding of the same output size alone, the
//                                 floor under any sealer with this format
//   BM_KeyExchange                the one-time exchange of a run's first line
//
// With the libhydrogen archive in the shared folder, seal_hydrogen_bench.cpp
// adds the same work done by the real library (see there).
#include "logging/protect.h"
#include "logging/seal/gimli_engine.h"
#include "logging/seal/hex.h"
#include "logging/seal/kx.h"
#include "logging/seal/log_data_crypto.h"
#include "logging/seal/x25519.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

namespace seal = logging::seal;

std::string line_of(std::size_t n) {
    std::string s;
    while (s.size() < n)
        s += "user token 0123456789abcdef; ";
    s.resize(n);
    return s;
}

void BM_Protect(benchmark::State& state) {
    const std::string text = line_of(static_cast<std::size_t>(state.range(0)));
    benchmark::DoNotOptimize(logging::protect_text("warm-up: runs the key exchange"));
    for (auto _ : state)
        benchmark::DoNotOptimize(logging::protect_text(text));
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Protect)->Arg(32)->Arg(1024);

void BM_ProtectWithEngine(benchmark::State& state, const seal::GimliEngine* engine) {
    const seal::GimliEngine* previous = seal::use_gimli_engine(engine);
    BM_Protect(state);
    seal::use_gimli_engine(previous);
}

// Permutations in a row, each waiting for the one before as in a seal: the
// time per item is one permutation's latency.
void BM_PermuteWithEngine(benchmark::State& state, const seal::GimliEngine* engine) {
    constexpr std::size_t BLOCKS = 64;
    alignas(16) std::uint8_t st[48] = {1};
    alignas(16) std::uint8_t out[BLOCKS * 16];
    for (auto _ : state) {
        engine->squeeze(st, out, BLOCKS, 0);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * BLOCKS);
}

void BM_HexFloor(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const std::vector<std::uint8_t> raw(seal::KX_N_PACKET1_BYTES + n + 36, 0xa5);
    for (auto _ : state) {
        std::string out = "[DATA]";
        seal::append_bin2hex(out, raw.data(), raw.size());
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HexFloor)->Arg(32)->Arg(1024);

void BM_KeyExchange(benchmark::State& state) {
    std::uint8_t sk[32] = {1, 2, 3};
    std::uint8_t pk[32];
    seal::x25519_scalarmult_base(pk, sk);
    seal::KxSessionKeys keys;
    std::uint8_t packet1[32];
    for (auto _ : state)
        benchmark::DoNotOptimize(seal::kx_n_1(keys, packet1, pk));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeyExchange);

} // namespace

int main(int argc, char** argv) {
    for (const seal::GimliEngine* engine : seal::gimli_supported_engines())
        benchmark::RegisterBenchmark((std::string("BM_ProtectWithEngine/") + engine->name).c_str(),
                                     BM_ProtectWithEngine, engine)
            ->Arg(32)
            ->Arg(1024);
    for (const seal::GimliEngine* engine : seal::gimli_supported_engines())
        benchmark::RegisterBenchmark((std::string("BM_PermuteWithEngine/") + engine->name).c_str(),
                                     BM_PermuteWithEngine, engine);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
