#!/bin/sh
# What --max-size and --srgb cost: heic-to-jpg-cli converting the photos
# given, in one run, by default, with --max-size 2048 and with --srgb (and
# both), the modes in turns so that a change in the machine's load falls on
# all; the median of RUNS runs each of the run's wall time, its CPU time
# (perf's task-clock of the program and every process it starts: the
# decoder is killed, never waited for, so /usr/bin/time misses it; "-"
# without perf), the peak memory of the program and its decoders
# (bench/peak_memory.sh, in runs of their own) and the JPEGs' bytes.
# Usage: bench/adjustments_bench.sh CLI PHOTO... (RUNS=3 by default)
set -eu
cli=$1
shift
runs=${RUNS:-3}
here=$(dirname "$0")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

modes="default max_size srgb both"
flags_of() {
    case $1 in
    default) echo "" ;;
    max_size) echo "--max-size 2048" ;;
    srgb) echo "--srgb" ;;
    both) echo "--max-size 2048 --srgb" ;;
    esac
}

i=0
while [ "$i" -lt "$runs" ]; do
    for mode in $modes; do
        rm -rf "$scratch/out"
        # shellcheck disable=SC2046 # the flags are words
        if command -v perf >/dev/null; then
            perf stat -x, -e task-clock -o "$scratch/cpu" -- \
                /usr/bin/time -f '%e' -o "$scratch/one" "$cli" $(flags_of "$mode") -o "$scratch/out" "$@" >/dev/null
            awk -F, '$3 == "task-clock" { printf "%.2f\n", $1 / 1000 }' "$scratch/cpu" >>"$scratch/$mode.cpus"
        else
            /usr/bin/time -f '%e' -o "$scratch/one" "$cli" $(flags_of "$mode") -o "$scratch/out" "$@" >/dev/null
            echo - >>"$scratch/$mode.cpus"
        fi
        cat "$scratch/one" >>"$scratch/$mode.times"
        du -cb "$scratch"/out/*.jpg | tail -n 1 | cut -f1 >"$scratch/$mode.bytes"
        rm -rf "$scratch/out"
        # shellcheck disable=SC2046
        "$here/peak_memory.sh" "$cli" $(flags_of "$mode") -o "$scratch/out" "$@" 2>&1 >/dev/null |
            awk '/peak PSS/ { print $(NF - 1) }' >>"$scratch/$mode.peaks"
    done
    i=$((i + 1))
done

printf '%-9s %9s %9s %12s %13s\n' mode seconds cpu_s peak_MB bytes
for mode in $modes; do
    printf '%-9s %9s %9s %12s %13s\n' "$mode" "$(median <"$scratch/$mode.times")" "$(median <"$scratch/$mode.cpus")" \
        "$(median <"$scratch/$mode.peaks")" "$(cat "$scratch/$mode.bytes")"
done
