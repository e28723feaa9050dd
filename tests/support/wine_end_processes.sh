#!/usr/bin/env bash
# Ends every process of a Wine prefix once the Windows tests are done
# ($WINEPREFIX, else ~/.wine), and fails when one of them was left by a
# test. scripts/test runs it after the Windows run.
#
# `wineserver -k` ends the prefix's server and every Windows process it
# knows: the persistent server, Wine's own services, and any program a test
# left running. A Linux program that a Windows program started (a browser,
# say) is no process of the server and outlives it, holding whatever output
# it was given: such a process is found by the prefix in its environment,
# named and killed, and the exit status is 1. This script's own ancestors
# are left alone, whatever their environment.
#
#   wine_end_processes.sh
set -uo pipefail

prefix=${WINEPREFIX:-$HOME/.wine}
prefix=$(realpath -m "$prefix")

# This script and the processes it runs from.
declare -A spared=()
pid=$$
while [[ -n $pid && $pid != 0 ]]; do
    spared[$pid]=1
    pid=$(awk '{ print $4 }' "/proc/$pid/stat" 2>/dev/null)
done

# The processes whose environment names the prefix, one pid a line.
prefix_processes() {
    local dir pid entry entries
    for dir in /proc/[0-9]*; do
        pid=${dir#/proc/}
        [[ -n ${spared[$pid]:-} || $pid == "$BASHPID" ]] && continue
        mapfile -d '' entries 2>/dev/null <"$dir/environ" || continue
        for entry in "${entries[@]}"; do
            if [[ $entry == WINEPREFIX=* ]] &&
                [[ $(realpath -m "${entry#WINEPREFIX=}") == "$prefix" ]]; then
                echo "$pid"
                break
            fi
        done
    done
}

WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
# What the server ended goes within moments; give it ten seconds.
left=$(prefix_processes)
for _ in $(seq 50); do
    [[ -z $left ]] && break
    sleep 0.2
    left=$(prefix_processes)
done
if [[ -z $left ]]; then
    echo "wine: no process of $prefix is left"
    exit 0
fi
echo "wine: processes of $prefix outlived its server (a test left them running):"
for pid in $left; do
    echo "  $pid: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
done
# shellcheck disable=SC2086 # one pid a word
kill -KILL $left 2>/dev/null
exit 1
