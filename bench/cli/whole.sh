#!/usr/bin/env bash
# Whole-process figures: filterhost against the programs people use for the
# same job, on a 10000 x 14000 drawing and a 10000 x 14000 text page
# (tests/support/TestImages.h): G4 TIFF -> PBM, G4 TIFF -> PNG (1-bit) and
# PBM -> G4 TIFF. Wall time and peak RSS by GNU time, the median of $RUNS
# (default 3) runs; the last column is the peer's time over filterhost's.
# The wall time is taken around GNU time in nanoseconds: its own %e counts
# hundredths, too coarse for conversions of a few tens of milliseconds.
# libtiff's peer is tiffcp: -c none from the G4 TIFF, -c g4 from an
# uncompressed TIFF of the same page.
# Every program writes a fresh output (the last run's is removed, untimed):
# replacing a file would time the file system deleting the old one, which
# on a volume mounted with discard waits for the device (12-15 ms for the
# 17.5 MB PBM here), whoever does it.
#   bench/cli/whole.sh BUILD_DIR        (a native build; called by bench/run.sh)
# Needs libtiff-tools, libvips-tools, graphicsmagick and GNU time: ./dev bench
# installs them.
set -euo pipefail
build=$(cd "$1" && pwd)
bin="$build/bin"
fh=${FILTERHOST:-$bin/filterhost}  # another build's, for a before-and-after table
work="$build/bench-whole"
runs=${RUNS:-3}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

. "$(dirname "$0")/measure.sh"
fresh='rm -f "$work"/o.*'

# line JOB TOOL "MEASURE" [OURS_MS]: one row; with OURS_MS, the ratio and whether filterhost is ahead.
ahead=0
behind=0
line() {
    local job=$1 tool=$2 m=($3) ours=${4:-}
    if [ "${m[0]}" = fail ]; then
        printf '%-26s %-24s failed: %s\n' "$job" "$tool" "$(head -n 1 "$work/err")"
        return
    fi
    local ratio="" verdict=""
    if [ -n "$ours" ]; then
        ratio=$(awk -v p="${m[0]}" -v o="$ours" 'BEGIN { printf "%.1fx", p / (o > 0 ? o : 1) }')
        if awk -v p="${m[0]}" -v o="$ours" 'BEGIN { exit !(o < p) }'; then
            verdict=ahead
            ahead=$((ahead + 1))
        else
            verdict=BEHIND
            behind=$((behind + 1))
        fi
    fi
    printf '%-26s %-24s %6s ms %8.1f MB %7s %s\n' "$job" "$tool" "${m[0]}" \
        "$(awk -v k="${m[1]}" 'BEGIN { print k / 1024 }')" "$ratio" "$verdict"
}

echo "whole process: 10000 x 14000 pages, median of $runs runs; ratio = peer's time / filterhost's"
printf '%-26s %-24s %9s %11s %7s\n' "job" "program" "wall" "peak RSS" "ratio"
for kind in drawing text; do
    "$bin/make_drawing" "$kind" 10000 14000 1 "$work/p.pbm"
    "$fh" convert "$work/p.pbm" "$work/p.tif"
    tiffcp -c none "$work/p.tif" "$work/raw.tif"

    job="$kind: G4 TIFF -> PBM"
    ours=($(measure --before "$fresh" "$fh" convert "$work/p.tif" "$work/o.pbm"))
    cmp -s "$work/o.pbm" "$work/p.pbm" || echo "warning: $job did not give the page back"
    line "$job" "filterhost" "${ours[*]}"
    line "$job" "tiffcp -c none" "$(measure --before "$fresh" tiffcp -c none "$work/p.tif" "$work/o.tif")" "${ours[0]}"
    line "$job" "vips copy" "$(measure --before "$fresh" vips copy "$work/p.tif" "$work/o.pbm")" "${ours[0]}"
    line "$job" "gm convert" "$(measure --before "$fresh" gm convert "$work/p.tif" "$work/o.pbm")" "${ours[0]}"

    job="$kind: G4 TIFF -> PNG"
    ours=($(measure --before "$fresh" "$fh" convert "$work/p.tif" "$work/o.png"))
    line "$job" "filterhost" "${ours[*]}"
    line "$job" "vips copy" "$(measure --before "$fresh" vips copy "$work/p.tif" "$work/o.png[bitdepth=1]")" "${ours[0]}"
    line "$job" "gm convert" "$(measure --before "$fresh" gm convert "$work/p.tif" "$work/o.png")" "${ours[0]}"

    job="$kind: PBM -> G4 TIFF"
    ours=($(measure --before "$fresh" "$fh" convert "$work/p.pbm" "$work/o.tif"))
    cmp -s "$work/o.tif" "$work/p.tif" || echo "warning: $job did not make the same file twice"
    line "$job" "filterhost" "${ours[*]}"
    line "$job" "tiffcp -c g4 (raw TIFF)" "$(measure --before "$fresh" tiffcp -c g4 "$work/raw.tif" "$work/o.tif")" "${ours[0]}"
    line "$job" "vips copy" \
        "$(measure --before "$fresh" vips copy "$work/p.pbm" "$work/o.tif[compression=ccittfax4,bitdepth=1]")" "${ours[0]}"
    line "$job" "gm convert" "$(measure --before "$fresh" gm convert "$work/p.pbm" -compress Group4 "$work/o.tif")" "${ours[0]}"
    rm -f "$work"/p.* "$work"/raw.tif "$work"/o.*
done
echo "filterhost ahead on $ahead of $((ahead + behind)) rows (target: every row)"
