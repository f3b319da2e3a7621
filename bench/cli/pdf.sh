#!/usr/bin/env bash
# Whole-process figures for PDF output: wall time (median of several runs) and
# peak RSS (GNU time), against img2pdf and tiff2pdf on the same G4 TIFF.
#   - a 10000 x 14000 drawing, as rl-g4 and as a G4 TIFF, to a PDF
#   - a PDF of 1000 A4 pages (2480 x 3508 at 300 dpi): from 1000 rl-g4 files
#     (pages checked on every core, and on one: -j 1), and img2pdf from the
#     same pages as G4 TIFFs
#   - the same 1000 pages into one JBIG2 PDF (--compress jbig2), pages coded
#     on every core and on one, against pbmtojbg -q run once per page (one
#     after another, and one per core through xargs -P)
#   - --out-dir batches of one-page PDFs, -j 1 to 8: files/s and the share
#     of linear scaling
#   bench/cli/pdf.sh BUILD_DIR          (a native build; called by bench/run.sh)
# Needs img2pdf, tiff2pdf (libtiff-tools), pbmtojbg (jbigkit-bin) and GNU time:
# ./dev bench installs them.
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
        printf '  %-36s failed: %s\n' "$label" "$(head -n 1 "$work/err")"
        return
    fi
    local ratio=""
    [ -n "$peer" ] && ratio=$(awk -v p="$peer" -v o="${m[0]}" 'BEGIN { printf "%.1fx", p / (o > 0 ? o : 1) }')
    printf '  %-36s %8s ms %7.1f MB %8s\n' "$label" "${m[0]}" "$(awk -v k="${m[1]}" 'BEGIN { print k / 1024 }')" "$ratio"
}

echo "PDF: a 10000 x 14000 drawing (tests/support/TestImages.h); $runs runs each"
"$bin/make_drawing" drawing 10000 14000 1 "$work/d.pbm"
"$fh" convert --to rl-g4 "$work/d.pbm" "$work/d.rl"
"$fh" convert "$work/d.pbm" "$work/d.tif"
rm -f "$work/d.pbm"
img=($(measure img2pdf -o "$work/img.pdf" "$work/d.tif"))
t2p=($(measure tiff2pdf -o "$work/t2p.pdf" "$work/d.tif"))
printf '  %-36s %11s %10s %8s\n' "" "wall" "peak RSS" "peer/ours"
line "img2pdf (G4 TIFF)" "${img[*]}"
line "tiff2pdf (G4 TIFF)" "${t2p[*]}"
line "filterhost rl-g4 -> PDF (img2pdf)" "$(measure "$fh" convert "$work/d.rl" "$work/o.pdf")" "${img[0]}"
line "filterhost G4 TIFF -> PDF (img2pdf)" "$(measure "$fh" convert "$work/d.tif" "$work/o.pdf")" "${img[0]}"
line "filterhost G4 TIFF -> PDF (tiff2pdf)" "$(measure "$fh" convert "$work/d.tif" "$work/o.pdf")" "${t2p[0]}"
# Start-up alone: what each program costs before it reads a byte, the floor
# under both rows above (the drawing's own work is the rest).
line "start-up: tiff2pdf -h" "$(measure tiff2pdf -h)"
line "start-up: filterhost --version" "$(measure "$fh" --version)"
echo "  targets: 5x img2pdf, and at least 0.8x tiff2pdf (which copies the strip unchecked)"
rm -f "$work"/d.* "$work"/*.pdf

echo
echo "PDF of $pages A4 pages (2480 x 3508 text at 300 dpi, ten different ones), $runs runs each"
mkdir -p "$work/pages"
for ((k = 0; k < 10; k++)); do
    "$bin/make_drawing" text 2480 3508 $((k + 1)) "$work/a4.pbm"
    "$fh" convert --to rl-g4 --resolution 300 "$work/a4.pbm" "$work/a4-$k.rl"
    "$fh" convert --resolution 300 "$work/a4.pbm" "$work/a4-$k.tif"
    mv "$work/a4.pbm" "$work/a4-$k.pbm"
done
for ((i = 0; i < pages; i++)); do
    n=$(printf '%04d' "$i")
    cp "$work/a4-$((i % 10)).rl" "$work/pages/p$n.rl"
    cp "$work/a4-$((i % 10)).tif" "$work/pages/p$n.tif"
done
img=($(measure img2pdf -o "$work/img.pdf" "$work"/pages/*.tif))
printf '  %-36s %11s %10s %8s\n' "" "wall" "peak RSS" "img2pdf/ours"
line "img2pdf ($pages G4 TIFFs)" "${img[*]}"
line "filterhost ($pages rl-g4 files)" "$(measure "$fh" convert --to pdf "$work"/pages/*.rl "$work/o.pdf")" "${img[0]}"
line "filterhost -j 1 ($pages rl-g4 files)" \
    "$(measure "$fh" convert -j 1 --to pdf "$work"/pages/*.rl "$work/o1.pdf")" "${img[0]}"
pages10=$((pages / 10))
line "filterhost ($pages10 rl-g4 files)" \
    "$(measure "$fh" convert --to pdf $(ls "$work"/pages/*.rl | head -n "$pages10") "$work/o10.pdf")"
echo "  sizes: img2pdf $(stat -c %s "$work/img.pdf") bytes, filterhost $(stat -c %s "$work/o.pdf") bytes"
echo "  target: memory flat in the number of pages, and at least 2x img2pdf"

echo
echo "JBIG2 PDF of the same $pages A4 pages (--compress jbig2), $runs runs each"
cores=$(nproc)
jbgEach() { for ((i = 0; i < pages; i++)); do pbmtojbg -q "$work/a4-$((i % 10)).pbm" "$work/o.jbg"; done; }
jbgCores() {
    for ((i = 0; i < pages; i++)); do echo "$work/a4-$((i % 10)).pbm $work/jbg-$((i % cores)).jbg"; done |
        xargs -P "$cores" -n 2 pbmtojbg -q
}
export -f jbgEach jbgCores
export work pages cores
jbg1=($(measure bash -c jbgEach))
jbgN=($(measure bash -c jbgCores))
printf '  %-36s %11s %10s %8s\n' "" "wall" "peak RSS" "jbg/ours"
line "pbmtojbg -q, each page in turn" "${jbg1[*]}"
line "pbmtojbg -q, $cores at once (xargs -P)" "${jbgN[*]}"
# One creation date for both, so that the documents can be compared.
one=($(SOURCE_DATE_EPOCH=0 measure "$fh" convert -j 1 --compress jbig2 "$work"/pages/*.rl "$work/j1.pdf"))
all=($(SOURCE_DATE_EPOCH=0 measure "$fh" convert --compress jbig2 "$work"/pages/*.rl "$work/jn.pdf"))
line "filterhost -j 1 (in turn)" "${one[*]}" "${jbg1[0]}"
line "filterhost, every core (in turn)" "${all[*]}" "${jbg1[0]}"
line "filterhost, every core ($cores at once)" "${all[*]}" "${jbgN[0]}"
cmp -s "$work/j1.pdf" "$work/jn.pdf" || echo "  the documents of -j 1 and every core differ"
awk -v a="${one[0]}" -v b="${all[0]}" -v c="$cores" -v j="$(stat -c %s "$work/jn.pdf")" -v g="$(stat -c %s "$work/o.pdf")" \
    'BEGIN { printf "  speed-up on %d cores: %.1fx; %d bytes, against %d in Group 4\n", c, a / (b > 0 ? b : 1), j, g }'
rm -f "$work"/j1.pdf "$work"/jn.pdf "$work"/*.jbg

echo
# As many files as pages: a batch long beside the program's start (~4 ms; at
# 250 files, 33 ms at -j 8, it holds -j 8 to ~73 % of linear).
files=$pages
echo "--out-dir: $files A4 rl-g4 pages, one PDF each"
one=0
for jobs in 1 2 4 8; do
    rm -rf "$work/batch"
    m=($(measure --before "rm -rf '$work/batch'" "$fh" convert --to pdf --out-dir "$work/batch" -j "$jobs" --quiet \
        $(ls "$work"/pages/*.rl | head -n "$files")))
    [ "$jobs" = 1 ] && one=${m[0]}
    awk -v f="$files" -v ms="${m[0]}" -v j="$jobs" -v one="$one" \
        'BEGIN { printf "  -j %-3d %7.0f files/s  (%d ms)  %3.0f%% of linear\n", j, f * 1000 / ms, ms, 100 * one / (ms * j) }'
done
echo "  target: at least 80% of linear up to 8 jobs"
