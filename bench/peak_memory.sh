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
tree() {  # tree PID: PID and every descendant
    local pid=$1 child
    echo "$pid"
    for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
        tree "$child"
    done
}
while kill -0 "$root" 2>/dev/null; do
    total=0
    for pid in $(tree "$root"); do
        pss=$(awk '/^Pss:/ {print $2}' /proc/"$pid"/smaps_rollup 2>/dev/null)
        total=$((total + ${pss:-0}))
    done
    [ "$total" -gt "$peak" ] && peak=$total
    sleep 0.02
done
wait "$root"
status=$?
awk -v kb="$peak" 'BEGIN { printf "peak PSS of the process tree: %.1f MB\n", kb / 1024 }' >&2
exit "$status"
