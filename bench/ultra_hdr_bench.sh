#!/bin/sh
# Time, CPU time, size and peak memory of an Ultra HDR JPEG against a plain
# one (heic-to-jpg-cli --no-hdr), per HDR photo: the median of RUNS runs each.
# The CPU time is perf's task-clock of the program and every process it starts
# (the decoder is killed, never waited for, so /usr/bin/time misses it); on a
# busy machine it is the steadier figure. Without perf it reads "-".
# Usage: bench/ultra_hdr_bench.sh CLI PHOTO... (RUNS=5 by default)
set -eu
cli=$1
shift
runs=${RUNS:-5}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-45s %-7s %9s %9s %11s %12s\n' photo mode seconds cpu_s bytes peak_kB
for photo in "$@"; do
    name=$(basename "$photo")
    jpeg="$(basename "${photo%.*}").jpg"
    for mode in ultra plain; do
        flag=""
        [ "$mode" = plain ] && flag="--no-hdr"
        : >"$scratch/times"
        : >"$scratch/cpus"
        : >"$scratch/peaks"
        i=0
        while [ "$i" -lt "$runs" ]; do
            rm -rf "$scratch/out"
            if command -v perf >/dev/null; then
                perf stat -x, -e task-clock -o "$scratch/cpu" -- \
                    /usr/bin/time -f '%e %M' -o "$scratch/one" "$cli" $flag -o "$scratch/out" "$photo" >/dev/null
                awk -F, '$3 == "task-clock" { printf "%.2f\n", $1 / 1000 }' "$scratch/cpu" >>"$scratch/cpus"
            else
                /usr/bin/time -f '%e %M' -o "$scratch/one" "$cli" $flag -o "$scratch/out" "$photo" >/dev/null
                echo - >>"$scratch/cpus"
            fi
            cut -d' ' -f1 "$scratch/one" >>"$scratch/times"
            cut -d' ' -f2 "$scratch/one" >>"$scratch/peaks"
            i=$((i + 1))
        done
        size=$(stat -c %s "$scratch/out/$jpeg")
        printf '%-45s %-7s %9s %9s %11s %12s\n' "$name" "$mode" "$(median <"$scratch/times")" \
            "$(median <"$scratch/cpus")" "$size" \
            "$(median <"$scratch/peaks")"
    done
done
