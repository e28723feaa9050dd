// Cost of sealing protected log lines.
//
//   BM_Protect/<n>          one protected line of n bytes (secretbox + hex),
//                           after the one-time key exchange: seals per second
//   BM_HexFloor/<n>         hex encoding of the same output size alone, the
//                           floor under any sealer with this format
//   BM_KeyExchange          the one-time exchange of a run's first line
#include "logging/protect.h"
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

BENCHMARK_MAIN();
