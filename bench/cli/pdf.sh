#!/usr/bin/env bash
# Whole-process figures for PDF output: wall time (median of several runs) and
# peak RSS (GNU time), against img2pdf and tiff2pdf on the same G4 TIFF.
#   - a 10000 x 14000 drawing, as rl-g4 and as a G4 TIFF, to a PDF
#   - a PDF of 1000 A4 pages (2480 x 3508 at 300 dpi): from 1000 rl-g4 files,
#     and img2pdf from the same pages as G4 TIFFs
#   bench/cli/pdf.sh BUILD_DIR          (a native build; called by bench/run.sh)
# Needs img2pdf, tiff2pdf (libtiff-tools) and GNU time: ./dev bench installs them.
set -euo pipefail
build=$(cd "$1" && pwd)
bin="$build/bin"
fh="$bin/filterhost"
work="$build/bench-pdf"
runs=${RUNS:-5}
pages=${PAGES:-1000}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

. "$(dirname "$0")/measure.sh"

# line LABEL "MEASURE" [PEER_MS]: one row of the table, with the peer's time over ours.
line() {
    local label=$1 m=($2) peer=${3:-}
    if [ "${m[0]}" = fail ]; then
        printf '  %-34s failed: %s\n' "$label" "$(head -n 1 "$work/err")"
        return
    fi
    local ratio=""
    [ -n "$peer" ] && ratio=$(awk -v p="$peer" -v o="${m[0]}" 'BEGIN { printf "%.1fx", p / (o > 0 ? o : 1) }')
    printf '  %-34s %8s ms %7.1f MB %8s\n' "$label" "${m[0]}" "$(awk -v k="${m[1]}" 'BEGIN { print k / 1024 }')" "$ratio"
}

echo "PDF: a 10000 x 14000 drawing (tests/support/TestImages.h); $runs runs each"
"$bin/make_drawing" drawing 10000 14000 1 "$work/d.pbm"
"$fh" convert --to rl-g4 "$work/d.pbm" "$work/d.rl"
"$fh" convert "$work/d.pbm" "$work/d.tif"
rm -f "$work/d.pbm"
img=($(measure img2pdf -o "$work/img.pdf" "$work/d.tif"))
t2p=($(measure tiff2pdf -o "$work/t2p.pdf" "$work/d.tif"))
printf '  %-34s %11s %10s %8s\n' "" "wall" "peak RSS" "img2pdf/ours"
line "img2pdf (G4 TIFF)" "${img[*]}"
line "tiff2pdf (G4 TIFF)" "${t2p[*]}"
line "filterhost rl-g4 -> PDF" "$(measure "$fh" convert "$work/d.rl" "$work/o.pdf")" "${img[0]}"
line "filterhost G4 TIFF -> PDF" "$(measure "$fh" convert "$work/d.tif" "$work/o.pdf")" "${img[0]}"
echo "  targets: 5x img2pdf, and no slower than tiff2pdf"
rm -f "$work"/d.* "$work"/*.pdf

echo
echo "PDF of $pages A4 pages (2480 x 3508 text at 300 dpi), one run each"
mkdir -p "$work/pages"
"$bin/make_drawing" text 2480 3508 1 "$work/a4.pbm"
"$fh" convert --to rl-g4 --resolution 300 "$work/a4.pbm" "$work/a4.rl"
"$fh" convert --resolution 300 "$work/a4.pbm" "$work/a4.tif"
for ((i = 0; i < pages; i++)); do
    n=$(printf '%04d' "$i")
    cp "$work/a4.rl" "$work/pages/p$n.rl"
    cp "$work/a4.tif" "$work/pages/p$n.tif"
done
runs=1
img=($(measure img2pdf -o "$work/img.pdf" "$work"/pages/*.tif))
line "img2pdf ($pages G4 TIFFs)" "${img[*]}"
line "filterhost ($pages rl-g4 files)" "$(measure "$fh" convert --to pdf "$work"/pages/*.rl "$work/o.pdf")" "${img[0]}"
pages10=$((pages / 10))
line "filterhost ($pages10 rl-g4 files)" \
    "$(measure "$fh" convert --to pdf $(ls "$work"/pages/*.rl | head -n "$pages10") "$work/o10.pdf")"
echo "  sizes: img2pdf $(stat -c %s "$work/img.pdf") bytes, filterhost $(stat -c %s "$work/o.pdf") bytes"
echo "  target: memory flat in the number of pages, and ahead of img2pdf"
