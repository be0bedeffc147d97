#!/usr/bin/env bash
# The peak memory of a command together with every process it starts (the
# decoder processes too), as the sum of their proportional set sizes (PSS:
# memory two processes share, such as a picture in shared memory, counted
# once), sampled every 20 ms.
#
#   bench/peak_memory.sh COMMAND [ARG...]
#
# Prints "peak PSS of the process tree: N MB" on stderr after the command's
# own output; exits with the command's status.
set -uo pipefail
[ $# -ge 1 ] || { echo "usage: bench/peak_memory.sh COMMAND [ARG...]" >&2; exit 2; }

"$@" &
root=$!
peak=0
# Every descendant of PID, read with the shell's own builtins so that a sample
# takes a few milliseconds even with dozens of decoders.
tree() {  # tree PID: appends PID and every descendant to the array "pids"
    local pid=$1 child children
    local -a kids
    pids+=("/proc/$pid/smaps_rollup")
    for children in /proc/"$pid"/task/*/children; do
        read -r -a kids <"$children" 2>/dev/null || true
        for child in "${kids[@]}"; do
            tree "$child"
        done
    done
}
while kill -0 "$root" 2>/dev/null; do
    pids=()
    tree "$root"
    # cat goes on past a process that ended meanwhile.
    total=$(cat "${pids[@]}" 2>/dev/null | awk '/^Pss:/ {kb += $2} END {print kb + 0}')
    [ "${total:-0}" -gt "$peak" ] && peak=$total
    sleep 0.02
done
wait "$root"
status=$?
awk -v kb="$peak" 'BEGIN { printf "peak PSS of the process tree: %.1f MB\n", kb / 1024 }' >&2
exit "$status"
