#!/usr/bin/env bash
# A run on 2, 4, 8 and all of the cores this process may use, for each batch
# of 12 MP photos: the samples' 17 grid photos, 48 of them (each in turn, two
# or three times) and 48 single images (the four that `conversion_bench
# --write-fixtures` writes upright and turned, with and without WPP, each
# twelve times). For each: the window's run against the limit, two runs
# (`window_run_bench limit --cores=N`), and the peak memory of the command
# line's run of the same photos with its decoders, two runs
# (`bench/peak_memory.sh` under `taskset`); then the 33 MP Sony photo alone.
#
#   bench/core_table.sh [BUILD_DIR [SAMPLES [CORES...]]]
#
# BUILD_DIR defaults to build/release, SAMPLES to ../shared/samples, CORES to
# "2 4 8 all"; FIXTURES=DIR reuses the single images of an earlier
# `conversion_bench --write-fixtures=DIR`. Prints a Markdown table; each
# run's own lines go to stderr. About 15 minutes on 15 cores.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build/release}
samples=${2:-../shared/samples}
shift $(($# > 2 ? 2 : $#))
cores_list=("$@")
[ ${#cores_list[@]} -gt 0 ] || cores_list=(2 4 8 all)
bench_program=$build/bench/window_run_bench
cli=$build/src/cli/heic-to-jpg-cli
for program in "$bench_program" "$cli" "$build/bench/conversion_bench"; do
    [ -x "$program" ] || { echo "no $program: build the release preset first" >&2; exit 2; }
done
[ -f "$samples/MANIFEST.tsv" ] || { echo "no samples in $samples" >&2; exit 2; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The processors this process may use, one a line ("0-3,8" in the kernel's list).
allowed_cpus() {
    local list range
    list=$(awk '/^Cpus_allowed_list:/ {print $2}' /proc/self/status)
    for range in ${list//,/ }; do
        if [[ $range == *-* ]]; then seq "${range%-*}" "${range#*-}"; else echo "$range"; fi
    done
}
mapfile -t cpus < <(allowed_cpus)
first_cpus() {  # first_cpus N: "0,1,...", the first N of them
    local IFS=,
    echo "${cpus[*]:0:$1}"
}

# The batches.
mkdir -p "$scratch/grid17" "$scratch/grid48" "$scratch/single4" "$scratch/single48" "$scratch/fixtures"
awk -F'\t' '$15 == "photo" && $4 * $5 >= 11e6 && $4 * $5 <= 13e6 { print $1 }' "$samples/MANIFEST.tsv" >"$scratch/grids"
while read -r name; do cp "$samples/$name" "$scratch/grid17/"; done <"$scratch/grids"
# FIXTURES=DIR takes the single images from an earlier --write-fixtures=DIR.
fixtures=${FIXTURES:-$scratch/fixtures}
[ -f "$fixtures/generated-wpp.heic" ] || "$build/bench/conversion_bench" --write-fixtures="$fixtures" >&2
for kind in wpp wpp-turned no-wpp no-wpp-turned; do
    cp "$fixtures/generated-$kind.heic" "$scratch/single4/"
done
fill() {  # fill FROM TO COUNT: COUNT photos of FROM in turn, each a name of its own
    local i=0 from=$1 to=$2 count=$3
    local -a photos
    mapfile -t photos < <(ls "$from")
    while [ $i -lt "$count" ]; do
        name=${photos[$((i % ${#photos[@]}))]}
        cp "$from/$name" "$to/$(printf 'P%03d_' $i)$name"
        i=$((i + 1))
    done
}
fill "$scratch/grid17" "$scratch/grid48" 48
fill "$scratch/single4" "$scratch/single48" 48

# row CORES BATCH_NAME PHOTOS_FOLDER LIMIT_ARGS...: one line of the table.
row() {
    local cores=$1 label=$2 folder=$3
    shift 3
    local cpu_list ratios limits peaks out
    cpu_list=$(first_cpus "$cores")
    out=$("$bench_program" limit --cores="$cores" --rounds=2 "$@" 2>/dev/null)
    echo "$out" >&2
    ratios=$(echo "$out" | awk '/^window run/ {printf "%s%s", sep, $6; sep=", "}')
    limits=$(echo "$out" | awk '/^limit:/ {printf "%s%s s", sep, $(NF-1); sep=", "}')
    peaks=""
    for run in 1 2; do
        rm -rf "$scratch/out"
        peak=$(taskset -c "$cpu_list" "$here/peak_memory.sh" "$cli" -o "$scratch/out" "$folder" 2>&1 >/dev/null |
            awk '/^peak PSS/ {print $(NF-1)}')
        peaks="$peaks${peaks:+, }$peak MB"
    done
    echo "| $cores | $label | $ratios | $limits | $peaks |"
}

echo "| Cores | Photos | Run / limit (two runs) | Limit | Peak memory (two runs) |"
echo "| --- | --- | --- | --- | --- |"
for cores in "${cores_list[@]}"; do
    [ "$cores" = all ] && cores=${#cpus[@]}
    if [ "$cores" -gt ${#cpus[@]} ]; then
        echo "| $cores | (this process may use only ${#cpus[@]} cores) | | | |"
        continue
    fi
    row "$cores" "17 grid photos" "$scratch/grid17" "$samples"
    row "$cores" "48 grid photos" "$scratch/grid48" --photos=48 "$samples"
    row "$cores" "48 single images" "$scratch/single48" --photos=48 "$scratch/single4"
done

# The general path's largest photo alone, on 2 cores and on all.
sony=$samples/exiv2-sony-a7c2-orient1.heif
if [ -f "$sony" ]; then
    mkdir -p "$scratch/sony"
    cp "$sony" "$scratch/sony/"
    for cores in 2 ${#cpus[@]}; do
        [ "$cores" -le ${#cpus[@]} ] || continue
        rm -rf "$scratch/out"
        peak=$(taskset -c "$(first_cpus "$cores")" "$here/peak_memory.sh" "$cli" -o "$scratch/out" "$scratch/sony" \
            2>&1 >/dev/null | awk '/^peak PSS/ {print $(NF-1)}')
        echo "| $cores | the 33 MP Sony photo alone | | | $peak MB |"
    done
fi
