#!/usr/bin/env bash
# Previews and pyramids against libvips on the same G4 TIFF: wall time
# (median of $RUNS) and peak RSS; and the peak memory of a 100000 x 10000
# drawing's pyramid.
#   bench/cli/previews.sh BUILD_DIR     (a native build; called by bench/run.sh)
# Needs libvips-tools and GNU time: ./dev bench installs both.
set -euo pipefail
build=$(cd "$1" && pwd)
fh="$build/bin/filterhost"
work="$build/bench-previews"
runs=${RUNS:-5}
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

. "$(dirname "$0")/measure.sh"
# Each run of a preview or a pyramid starts from an empty output folder.
fresh='rm -rf "$work/out"; mkdir -p "$work/out"'

# row LABEL "OURS" "PEER" TIME-TARGET MEMORY-TARGET
row() {
    local ours=($2) peer=($3)
    if [ "${ours[0]}" = fail ] || [ "${peer[0]}" = fail ]; then
        printf '%-10s failed: %s\n' "$1" "$(head -n 1 "$work/err")"
        return
    fi
    printf '%-10s %7s ms %6.1f MB %7s ms %6.1f MB %7sx %6sx   (%s faster, %s the memory)\n' "$1" "${ours[0]}" \
        "$(awk -v k="${ours[1]}" 'BEGIN { print k / 1024 }')" "${peer[0]}" \
        "$(awk -v k="${peer[1]}" 'BEGIN { print k / 1024 }')" \
        "$(awk -v a="${peer[0]}" -v b="${ours[0]}" 'BEGIN { printf "%.1f", a / (b > 0 ? b : 1) }')" \
        "$(awk -v a="${peer[1]}" -v b="${ours[1]}" 'BEGIN { printf "%.1f", a / (b > 0 ? b : 1) }')" "$4" "$5"
}

echo "previews and pyramids: a 10000 x 14000 drawing as G4 TIFF; $runs runs each"
"$build/bin/make_drawing" drawing 10000 14000 1 "$work/d.pbm"
"$fh" convert "$work/d.pbm" "$work/d.tif"
printf '%-10s %10s %9s %10s %9s %8s %7s\n' "" "filterhost" "peak RSS" "libvips" "peak RSS" "speed" "memory"
row preview "$(measure --before "$fresh" "$fh" preview "$work/d.tif" "$work/out/p.png")" \
    "$(measure --before "$fresh" vips thumbnail "$work/d.tif" "$work/out/p.png" 1024)" "5x" "1/5"
row pyramid "$(measure --before "$fresh" "$fh" tiles "$work/d.tif" "$work/out")" \
    "$(measure --before "$fresh" vips dzsave "$work/d.tif" "$work/out/d" --suffix .png)" "10x" "1/4"
row "  2 cores" "$(measure --before "$fresh" taskset -c 0,1 "$fh" tiles "$work/d.tif" "$work/out")" \
    "$(measure --before "$fresh" taskset -c 0,1 vips dzsave "$work/d.tif" "$work/out/d" --suffix .png)" "10x" "1/4"
rm -f "$work"/d.*

echo
# -j is the cores in all: with at least as many pyramids, one thread each.
# Three rounds of 32 sizes, so that the batch is long beside the program's
# start and its last pyramid (32 alone give ~78 % at -j 8 for those reasons).
files=96
echo "pyramid batch: $files drawings of 2000 x 1500 to 3500 x 2625; target at least 80 % of linear up to 8"
mkdir -p "$work/small"
for ((i = 0; i < files; i++)); do
    "$build/bin/make_drawing" drawing $((2000 + i % 32 * 100)) $((1500 + i % 32 * 75)) "$i" "$work/small/s$i.pbm"
done
one=0
for jobs in 1 2 4 8; do
    result=($(measure --before "$fresh" "$fh" tiles --out-dir "$work/out" -j "$jobs" --quiet "$work"/small/*.pbm))
    ((jobs == 1)) && one=${result[0]}
    awk -v f=$files -v ms="${result[0]}" -v j="$jobs" -v one="$one" 'BEGIN {
        printf "  -j %-3d %7.1f pyramids/s  (%d ms, %.0f %% of linear)\n", j, f * 1000 / ms, ms, 100 * one / (ms * j) }'
done
rm -rf "$work/small"

echo
echo "peak memory: a 100000 x 10000 (1-gigapixel) drawing's pyramid; target under 64 MB"
"$build/bin/make_drawing" drawing 100000 10000 1 "$work/g.pbm"
"$fh" convert "$work/g.pbm" "$work/g.rl"
runs=1
for input in g.rl g.pbm; do
    big=($(measure --before "$fresh" "$fh" tiles "$work/$input" "$work/out"))
    if [ "${big[0]}" = fail ]; then
        printf '  %-8s failed: %s\n' "$input" "$(head -n 1 "$work/err")"
    else
        printf '  %-8s %6s ms %6.1f MB\n' "$input" "${big[0]}" "$(awk -v k="${big[1]}" 'BEGIN { print k / 1024 }')"
    fi
done
