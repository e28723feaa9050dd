# Sourced by compare.sh and release_goals.sh.
#
#   peak_rss_of PEAK_RSS_TOOL SCRATCH_DIR PROGRAM...
#
# Prints "NAME: KB" for each program: the largest peak resident set of ten
# real updates of a launcher in SCRATCH_DIR (/bin/true standing in for both
# versions). Fails when a run does not end with exit code 0. HOME and
# XDG_RUNTIME_DIR must already point into SCRATCH_DIR, so that the log and
# the lock land there.
peak_rss_of() {
    local tool=$1 scratch=$2 program peak kb code
    shift 2
    for program in "$@"; do
        peak=0
        for _ in $(seq 1 10); do
            # The launcher the last run started may still be running.
            cp --remove-destination /bin/true "$scratch/launcher"
            cp /bin/true "$scratch/launcher-new"
            read -r kb code < <("$tool" "$program" "$scratch/launcher" "$scratch/launcher-new" --x)
            [[ "$code" == 0 ]] || { echo "$program failed ($code)"; return 1; }
            ((kb > peak)) && peak=$kb
        done
        echo "$(basename "$program"): $peak"
    done
}
