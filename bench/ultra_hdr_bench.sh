#!/bin/sh
# Time, size and peak memory of an Ultra HDR JPEG against a plain one
# (heic-to-jpg-cli --no-hdr), per HDR photo: the median of RUNS runs each.
# Usage: bench/ultra_hdr_bench.sh CLI PHOTO... (RUNS=5 by default)
set -eu
cli=$1
shift
runs=${RUNS:-5}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-45s %-7s %9s %11s %12s\n' photo mode seconds bytes peak_kB
for photo in "$@"; do
    name=$(basename "$photo")
    jpeg="$(basename "${photo%.*}").jpg"
    for mode in ultra plain; do
        flag=""
        [ "$mode" = plain ] && flag="--no-hdr"
        : >"$scratch/times"
        : >"$scratch/peaks"
        i=0
        while [ "$i" -lt "$runs" ]; do
            rm -rf "$scratch/out"
            /usr/bin/time -f '%e %M' -o "$scratch/one" "$cli" $flag -o "$scratch/out" "$photo" >/dev/null
            cut -d' ' -f1 "$scratch/one" >>"$scratch/times"
            cut -d' ' -f2 "$scratch/one" >>"$scratch/peaks"
            i=$((i + 1))
        done
        size=$(stat -c %s "$scratch/out/$jpeg")
        printf '%-45s %-7s %9s %11s %12s\n' "$name" "$mode" "$(median <"$scratch/times")" "$size" \
            "$(median <"$scratch/peaks")"
    done
done
