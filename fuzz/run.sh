#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz") and runs each for a bounded
# time from a scratch copy of its corpus, so the checked-in corpus never
# changes by itself.
#
#   fuzz/run.sh [seconds per target, default 15] [build dir, default build/fuzz]
#
# Ends with one line per target and "fuzz: N targets, M failed"; exits
# non-zero when a target found something (its input is kept as
# <build dir>/findings/<target>/crash-*) or could not be built. The seed is
# fixed (TARVIK_FUZZ_SEED, default 1) so that a short run in the test command
# tries the same inputs every time; pick another seed to explore further.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-15}
build=${2:-build/fuzz}

if ! cmake --preset fuzz -B "$build" >"$build.configure.log" 2>&1 &&
   ! cmake --preset fuzz -B "$build"; then
    echo "fuzz: configure failed"; exit 1
fi
targets=(json_component_fuzz path_fuzz encoding_fuzz updater_args_fuzz executable_header_fuzz
         net_url_fuzz net_callbacks_fuzz sentry_event_fuzz
         minisign_reader_fuzz ed25519_differential_fuzz release_tokens_fuzz
         release_manifest_fuzz)
if ! cmake --build "$build" --target "${targets[@]}" -j "${TARVIK_JOBS:-8}"; then
    echo "fuzz: build failed"; exit 1
fi

failed=0
for target in "${targets[@]}"; do
    name=${target%_fuzz}
    corpus=fuzz/corpus/$name
    scratch=$build/scratch/$name
    findings=$build/findings/$target
    mkdir -p "$scratch" "$findings"
    log=$build/$target.log
    # -max_len 65536 lets the long regression inputs of the corpus in whole.
    if (cd "$findings" && "$OLDPWD/$build/fuzz/$target" -max_total_time="$seconds" -seed="${TARVIK_FUZZ_SEED:-1}" \
            -timeout=10 -rss_limit_mb=4096 -max_len=65536 -print_final_stats=1 \
            "$OLDPWD/$scratch" "$OLDPWD/$corpus") >"$log" 2>&1; then
        runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$')
        echo "$target: ok, ${runs:-?} runs in ${seconds}s"
    else
        failed=$((failed + 1))
        echo "$target: FAILED (see $log and $findings)"
        grep -E 'ERROR|SUMMARY' "$log" | head -5
    fi
done
echo "fuzz: ${#targets[@]} targets, $failed failed"
[[ $failed -eq 0 ]]
