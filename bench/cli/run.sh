#!/usr/bin/env bash
# Whole-process figures for filterhost: wall time (median of several runs)
# and peak RSS (GNU time), against libtiff/netpbm's tifftopnm on the same
# 10000 x 14000 drawing; batch files per second; and the peak memory of
# converting a 100000 x 10000 (1-gigapixel) drawing.
#   bench/cli/run.sh BUILD_DIR          (a native build; called by bench/run.sh)
# Needs netpbm (tifftopnm) and GNU time: ./dev bench installs both.
set -euo pipefail
build=$(cd "$1" && pwd)
bin="$build/bin"
work="$build/bench-cli"
runs=${RUNS:-5}
cores=$(nproc)
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

. "$(dirname "$0")/measure.sh"

# row LABEL TARGET "FILTERHOST MEASURE" "ONE-CORE MEASURE" "PEER MEASURE"
row() {
    local label=$1 target=$2 ours=($3) single=($4) peer=($5)
    if [ "${ours[0]}" = fail ]; then
        printf '%-26s %10s\n' "$label" "conversion failed: $(head -n 1 "$work/err")"
        return
    fi
    printf '%-26s %7s ms %6s MB %7s ms %7s ms %6s MB %7sx %6s\n' "$label" "${ours[0]}" $((ours[1] / 1024)) \
        "${single[0]}" "${peer[0]}" $((peer[1] / 1024)) \
        "$(awk -v a="${peer[0]}" -v b="${ours[0]}" 'BEGIN { printf "%.1f", a / (b > 0 ? b : 1) }')" "$target"
}

echo "inputs: a 10000 x 14000 drawing (tests/support/TestImages.h) as PBM, rl, rl-g4 and G4 TIFF; $runs runs each"
"$bin/make_drawing" drawing 10000 14000 1 "$work/d.pbm"
"$bin/filterhost" convert "$work/d.pbm" "$work/d.rl"
"$bin/filterhost" convert "$work/d.pbm" "$work/d.tif"
g4error=$("$bin/filterhost" convert --to rl-g4 "$work/d.pbm" "$work/d-g4.rl" 2>&1) || g4error=${g4error:-failed}

peer=$(measure --output "$work/peer.pbm" tifftopnm "$work/d.tif")
printf '\n%-26s %10s %9s %10s %10s %9s %8s %6s\n' "filterhost convert" "wall" "peak RSS" "1 core" \
    "tifftopnm" "peak RSS" "speed-up" "target"
fh="$bin/filterhost"
row "G4 TIFF -> PBM" 1.5x "$(measure "$fh" convert "$work/d.tif" "$work/o.pbm")" \
    "$(measure taskset -c 0 "$fh" convert "$work/d.tif" "$work/o.pbm")" "$peer"
if [ -z "$g4error" ]; then
    row "rl-g4 -> PBM" 1.5x "$(measure "$fh" convert "$work/d-g4.rl" "$work/o.pbm")" \
        "$(measure taskset -c 0 "$fh" convert "$work/d-g4.rl" "$work/o.pbm")" "$peer"
else
    printf '%-26s %s\n' "rl-g4 -> PBM" "cannot make the input: $g4error"
fi
row "rl -> PBM" 3x "$(measure "$fh" convert "$work/d.rl" "$work/o.pbm")" \
    "$(measure taskset -c 0 "$fh" convert "$work/d.rl" "$work/o.pbm")" "$peer"
cmp -s "$work/o.pbm" "$work/d.pbm" || echo "warning: rl -> PBM did not give the drawing back"
rm -f "$work"/d.* "$work"/d-g4.rl "$work"/o.pbm "$work"/peer.pbm

echo
# In memory where there is a tmpfs: the disk's rename and write-back times
# vary more than the program's own work on files this small.
files=400
batch="$work"
[ -d /dev/shm ] && [ -w /dev/shm ] && batch=$(mktemp -d /dev/shm/filterhost-bench.XXXXXX)
echo "batch: $files drawings of 400 x 300 to 1600 x 1200, rl -> PBM and PBM -> rl, in $(dirname "$batch")"
mkdir -p "$batch/small" "$batch/out"
for ((i = 0; i < files; i++)); do
    "$bin/make_drawing" drawing $((400 + i * 1200 / files)) $((300 + i * 900 / files)) "$i" "$batch/small/s$i.pbm"
done
"$fh" convert --to rl --out-dir "$batch/small" --quiet "$batch"/small/*.pbm
for jobs in 1 2 4 "$cores"; do
    for pair in "rl pbm" "pbm rl"; do
        set -- $pair
        result=($(measure "$fh" convert --to "$2" --out-dir "$batch/out" -j "$jobs" --quiet "$batch"/small/*."$1"))
        awk -v f=$files -v ms="${result[0]}" -v j="$jobs" -v what="$1 -> $2" \
            'BEGIN { printf "  %-10s -j %-3d %7.0f files/s  (%d ms)\n", what, j, f * 1000 / ms, ms }'
    done
done
[ "$batch" != "$work" ] && rm -rf "$batch"
rm -rf "$work/small" "$work/out"

echo
echo "peak memory: a 100000 x 10000 (1-gigapixel) drawing; target at most 16 MB"
"$bin/make_drawing" drawing 100000 10000 1 "$work/g.pbm"
"$fh" convert "$work/g.pbm" "$work/g.rl"
runs=1
big=($(measure "$fh" convert "$work/g.rl" "$work/o.pbm"))
printf '  %-14s %6s ms %6.1f MB\n' "rl -> PBM" "${big[0]}" "$(awk -v k="${big[1]}" 'BEGIN { print k / 1024 }')"
big=($(measure "$fh" convert --to rl-g4 "$work/g.pbm" "$work/o.rl"))
if [ "${big[0]}" = fail ]; then
    printf '  %-14s conversion failed: %s\n' "PBM -> rl-g4" "$(head -n 1 "$work/err")"
else
    printf '  %-14s %6s ms %6.1f MB\n' "PBM -> rl-g4" "${big[0]}" "$(awk -v k="${big[1]}" 'BEGIN { print k / 1024 }')"
fi
# The TIFF's one strip holds the whole page: it must stream, not be held.
for pair in "g.pbm o.tif PBM -> G4 TIFF" "o.tif o.pbm G4 TIFF -> PBM"; do
    set -- $pair
    big=($(measure "$fh" convert "$work/$1" "$work/$2"))
    shift 2
    if [ "${big[0]}" = fail ]; then
        printf '  %-14s conversion failed: %s\n' "$*" "$(head -n 1 "$work/err")"
    else
        printf '  %-14s %6s ms %6.1f MB\n' "$*" "${big[0]}" "$(awk -v k="${big[1]}" 'BEGIN { print k / 1024 }')"
    fi
done
