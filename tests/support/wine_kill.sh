#!/usr/bin/env bash
# SIGKILL for a Windows process under Wine, sent from the Linux side as a
# power cut would end it: no code of the process runs after it, not even
# Wine's own exit path. Started by the Windows tests (Wine runs Linux
# programs through CreateProcess), given the process's program name and its
# arguments; Wine shows a process's Windows command line as its argv, so the
# process is the one whose argv[0] ends in the name and whose further argv
# entries are the arguments, exactly.
#
#   wine_kill.sh PROGRAM_NAME ARG...
set -u
name=$1
shift
expected=("$@")
for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    [[ $pid == "$$" ]] && continue
    mapfile -d '' argv 2>/dev/null <"$dir/cmdline" || continue
    [[ ${#argv[@]} -gt ${#expected[@]} && ${argv[0]} == *"$name" ]] || continue
    same=1
    for i in "${!expected[@]}"; do
        if [[ ${argv[i + 1]} != "${expected[i]}" ]]; then
            same=0
            break
        fi
    done
    if ((same)); then
        kill -KILL "$pid" 2>/dev/null
    fi
done
exit 0
