#!/usr/bin/env bash
# Verifying a 64 MiB download: our minisign_verify against Debian's
# `minisign -V` on the same file, signature and key, run alternately in one
# loop so both see the same machine load. Prints the median wall time of
# each and the ratio (ours / minisign), for the prehashed "ED" signature
# current minisign writes and for a legacy "Ed" one of the same file.
#
#   bench/NativeUpdater/minisign/compare.sh [rounds]     (default 21)
#   NATIVE_BUILD=build/x bench/NativeUpdater/minisign/compare.sh
set -euo pipefail
cd "$(dirname "$0")/../../.."
bash scripts/setup

native=${NATIVE_BUILD:-build/native}
rounds=${1:-21}
mkdir -p build
cmake -S . -B "$native" --preset native >build/minisign-bench.configure.log 2>&1 ||
    { cat build/minisign-bench.configure.log; exit 1; }
cmake --build "$native" --target minisign_verify -j4 >build/minisign-bench.build.log 2>&1 ||
    { cat build/minisign-bench.build.log; exit 1; }
ours="$native/bench/NativeUpdater/minisign/minisign_verify"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
minisign -G -W -p "$scratch/k.pub" -s "$scratch/k.key" >/dev/null
head -c $((64 << 20)) /dev/urandom >"$scratch/download.bin"
minisign -S -s "$scratch/k.key" -m "$scratch/download.bin" -t "bench" >/dev/null
minisign -S -l -s "$scratch/k.key" -m "$scratch/download.bin" -x "$scratch/legacy.minisig" \
    -t "bench" >/dev/null
key=$(sed -n 2p "$scratch/k.pub")

for form in ED Ed; do
sig="$scratch/download.bin.minisig"
[[ $form == Ed ]] && sig="$scratch/legacy.minisig"
echo "== $form signature, 64 MiB"
python3 - "$rounds" "$ours" "$key" "$scratch/download.bin" "$sig" <<'PY'
import statistics, subprocess, sys, time
rounds, ours, key, file, sig = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
commands = {
    "minisign -V": ["minisign", "-V", "-q", "-P", key, "-m", file, "-x", sig],
    "minisign_verify": [ours, "-P", key, "-m", file, "-x", sig],
}
times = {name: [] for name in commands}
def run(name):
    start = time.perf_counter()
    subprocess.run(commands[name], check=True, stdout=subprocess.DEVNULL)
    times[name].append(time.perf_counter() - start)
for name in commands:  # warm the page cache and both binaries
    run(name)
    times[name].clear()
for i in range(rounds):
    order = list(commands) if i % 2 == 0 else list(reversed(list(commands)))
    for name in order:
        run(name)
med = {name: statistics.median(t) * 1000 for name, t in times.items()}
for name, ms in med.items():
    print(f"{name:16} median {ms:7.1f} ms  (min {min(times[name]) * 1000:.1f}, "
          f"max {max(times[name]) * 1000:.1f}) over {rounds} runs")
print(f"ratio minisign_verify / minisign -V: {med['minisign_verify'] / med['minisign -V']:.2f}")
PY
done
