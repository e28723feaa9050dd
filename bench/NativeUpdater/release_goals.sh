#!/usr/bin/env bash
# The release artefacts against their goals:
#   - each binary in dist/ (scripts/release) at most 1 MiB;
#   - the Linux success path of dist/NativeUpdater at most 1.15 times that of
#     minimal_swap, measured side by side (the programs take turns within
#     every iteration of updater_bench).
# minimal_swap is measured twice: as the native preset builds it (the C++
# runtime loaded from the system, the yardstick of compare.sh) and linked as
# the release is (minimal_swap_static: runtime linked in, stripped).
#
#   bench/NativeUpdater/release_goals.sh [build settings for scripts/release...]
#   NATIVE_BUILD=build/x REPETITIONS=9 bench/NativeUpdater/release_goals.sh
#
# Each repetition gives each program's median of 150 updates and their
# ratio; the goal is judged on the median of those ratios over the
# repetitions. The ratio of the fastest updates is printed too, the steadier
# figure on a loaded machine. Prints each figure with "goal met"
# or "GOAL MISSED"; exits 1 when a goal is missed.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash scripts/release "$@"
native=${NATIVE_BUILD:-build/native}
mkdir -p build
cmake -S . -B "$native" --preset native >build/release-goals.configure.log 2>&1 ||
    { cat build/release-goals.configure.log; exit 1; }
cmake --build "$native" --target updater_bench peak_rss minimal_swap minimal_swap_static \
    -j "${TARVIK_JOBS:-$(nproc)}" >build/release-goals.build.log 2>&1 ||
    { cat build/release-goals.build.log; exit 1; }
dir="$native/bench/NativeUpdater"
missed=0
# judge OK(1/0): the verdict word, remembering a miss for the exit status.
judge() {
    if [[ "$1" == 1 ]]; then verdict="goal met"; else verdict="GOAL MISSED"; missed=1; fi
}

echo
echo "== binary sizes (goal: at most 1 MiB = 1048576 bytes each)"
for file in dist/NativeUpdater.exe dist/NativeUpdater; do
    size=$(stat -c %s "$file")
    judge $((size <= 1048576))
    printf '%-22s %8d bytes (%.1f %% of 1 MiB)  %s\n' "$file" "$size" \
        "$(awk "BEGIN { print 100 * $size / 1048576 }")" "$verdict"
done
echo "minimal_swap_static    $(stat -c %s "$dir/minimal_swap_static") bytes"

echo
echo "== success path, process start to exit (relaunch spawned), side by side"
json=$(mktemp)
scratch=$(mktemp -d)
trap 'rm -f "$json"; rm -rf "$scratch"' EXIT
TARVIK_BENCH_UPDATER_PROGRAM="$PWD/dist/NativeUpdater" "$dir/updater_bench" \
    --benchmark_repetitions=${REPETITIONS:-9} --benchmark_report_aggregates_only=true \
    --benchmark_out="$json" --benchmark_out_format=json >/dev/null
ratios=$(python3 - "$json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
# One repetition reports no aggregates.
median = next((b for b in runs if b.get("aggregate_name") == "median"), runs[0])
for name in ("NativeUpdater", "minimal_swap", "minimal_swap_static"):
    print(f"# {name:20} median {median[name + '_us']:6.0f} us, fastest {median[name + '_fastest_us']:6.0f} us")
for name in ("minimal_swap", "minimal_swap_static"):
    fastest = median["NativeUpdater_fastest_us"] / median[name + "_fastest_us"]
    print(f"{name} {median['ratio_' + name]:.3f} {fastest:.3f}")
PY
)
grep '^#' <<<"$ratios" | sed 's/^# //'
while read -r name median fastest; do
    judge "$(awk "BEGIN { print ($median <= 1.15) }")"
    printf 'dist/NativeUpdater / %-20s median %s  %s  (fastest %s)\n' "$name" "$median" \
        "$verdict" "$fastest"
done < <(grep -v '^#' <<<"$ratios")

echo
echo "== peak resident set (kB), the largest of 10 runs each"
export HOME="$scratch" XDG_RUNTIME_DIR="$scratch"
source bench/NativeUpdater/peak_rss_of.sh
peak_rss_of "$dir/peak_rss" "$scratch" dist/NativeUpdater "$dir/minimal_swap" \
    "$dir/minimal_swap_static"
exit $missed
