#!/usr/bin/env bash
# The updater's success path against minimal_swap, which only does the same
# moves, deletion and spawn; then the updater's peak memory and its binary
# sizes (native and Windows).
#
#   bench/NativeUpdater/compare.sh
#   NATIVE_BUILD=build/x WINDOWS_BUILD=build/y bench/NativeUpdater/compare.sh
#
# Native figures come from the Release preset ("native"); the Windows
# executable from the "windows" preset (static runtime).
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/setup

native=${NATIVE_BUILD:-build/native}
windows=${WINDOWS_BUILD:-build/windows}
mkdir -p build
cmake -S . -B "$native" --preset native >build/updater-bench.configure.log 2>&1 ||
    { cat build/updater-bench.configure.log; exit 1; }
cmake --build "$native" --target updater_bench peak_rss NativeUpdater minimal_swap -j "$(nproc)" \
    >build/updater-bench.build.log 2>&1 || { cat build/updater-bench.build.log; exit 1; }
dir="$native/bench/NativeUpdater"

echo "== success path, process start to exit (relaunch spawned), same run"
json=$(mktemp)
trap 'rm -f "$json"; rm -rf "${scratch:-}"' EXIT
"$dir/updater_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_out="$json" --benchmark_out_format=json
python3 - "$json" <<'PY'
import json, sys
median = next(b for b in json.load(open(sys.argv[1]))["benchmarks"]
              if b.get("aggregate_name") == "median")
u, m = median["NativeUpdater_us"], median["minimal_swap_us"]
print(f"median: NativeUpdater {u:.0f} us, minimal_swap {m:.0f} us, ratio {median['ratio_minimal_swap']:.2f}")
PY

echo
echo "== peak resident set (kB), the largest of 10 runs each"
scratch=$(mktemp -d)
export HOME="$scratch" XDG_RUNTIME_DIR="$scratch"
source bench/NativeUpdater/peak_rss_of.sh
peak_rss_of "$dir/peak_rss" "$scratch" "$native/NativeUpdater/NativeUpdater" "$dir/minimal_swap"

echo
echo "== binary sizes (bytes)"
size_of() { stat -c %s "$1"; }
stripped_size() { local t; t=$(mktemp); "$2" -o "$t" "$1"; stat -c %s "$t"; rm -f "$t"; }
exe="$native/NativeUpdater/NativeUpdater"
echo "NativeUpdater (Linux, Release): $(size_of "$exe"), stripped $(stripped_size "$exe" strip)"
echo "minimal_swap  (Linux, Release): $(size_of "$dir/minimal_swap")"
if cmake -S . -B "$windows" --preset windows >build/updater-bench.windows.log 2>&1 &&
    cmake --build "$windows" --target NativeUpdater -j "$(nproc)" >>build/updater-bench.windows.log 2>&1; then
    win="$windows/NativeUpdater/NativeUpdater.exe"
    echo "NativeUpdater.exe (Windows, static runtime): $(size_of "$win"), stripped $(stripped_size "$win" x86_64-w64-mingw32-strip)"
else
    echo "NativeUpdater.exe: Windows build failed, see build/updater-bench.windows.log"
fi
