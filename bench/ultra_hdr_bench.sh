#!/bin/sh
# Time, CPU time, size and peak memory of an Ultra HDR JPEG against a plain
# one (heic-to-jpg-cli --no-hdr), per HDR photo: the median of RUNS runs each.
# The two modes take turns, so that a change in the machine's load falls on
# both. The CPU time is perf's task-clock of the program and every process it
# starts (the decoder is killed, never waited for, so /usr/bin/time misses
# it); on a busy machine it is the steadier figure. Without perf it reads "-".
# Usage: bench/ultra_hdr_bench.sh CLI PHOTO... (RUNS=5 by default)
set -eu
cli=$1
shift
runs=${RUNS:-5}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# One conversion of $photo in $mode, its figures added to $scratch/$mode.*
run_once() {
    flag=""
    [ "$mode" = plain ] && flag="--no-hdr"
    rm -rf "$scratch/out"
    if command -v perf >/dev/null; then
        perf stat -x, -e task-clock -o "$scratch/cpu" -- \
            /usr/bin/time -f '%e %M' -o "$scratch/one" "$cli" $flag -o "$scratch/out" "$photo" >/dev/null
        awk -F, '$3 == "task-clock" { printf "%.2f\n", $1 / 1000 }' "$scratch/cpu" >>"$scratch/$mode.cpus"
    else
        /usr/bin/time -f '%e %M' -o "$scratch/one" "$cli" $flag -o "$scratch/out" "$photo" >/dev/null
        echo - >>"$scratch/$mode.cpus"
    fi
    cut -d' ' -f1 "$scratch/one" >>"$scratch/$mode.times"
    cut -d' ' -f2 "$scratch/one" >>"$scratch/$mode.peaks"
    stat -c %s "$scratch/out/$jpeg" >"$scratch/$mode.size"
}

printf '%-45s %-7s %9s %9s %11s %12s\n' photo mode seconds cpu_s bytes peak_kB
for photo in "$@"; do
    name=$(basename "$photo")
    jpeg="$(basename "${photo%.*}").jpg"
    rm -f "$scratch"/ultra.* "$scratch"/plain.*
    i=0
    while [ "$i" -lt "$runs" ]; do
        for mode in ultra plain; do
            run_once
        done
        i=$((i + 1))
    done
    for mode in ultra plain; do
        printf '%-45s %-7s %9s %9s %11s %12s\n' "$name" "$mode" "$(median <"$scratch/$mode.times")" \
            "$(median <"$scratch/$mode.cpus")" "$(cat "$scratch/$mode.size")" "$(median <"$scratch/$mode.peaks")"
    done
done
