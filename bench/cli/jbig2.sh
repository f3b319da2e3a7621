#!/usr/bin/env bash
# Lossless JBIG2 against JBIG1 (jbigkit's pbmtojbg -q, the closest peer
# packaged here) and Group 4: sizes and whole-process time on one core, on
# the generated 10000 x 14000 pages and Ghostscript's 300 dpi renders of the
# first three pages of GS9_Color_Management.pdf (ghostscript-doc). Then the
# same pages as PDF with --compress jbig2 against the default.
#   bench/cli/jbig2.sh BUILD_DIR          (a native build; called by bench/run.sh)
# Needs pbmtojbg (jbigkit-bin), gs and ghostscript-doc: ./dev bench installs them.
set -euo pipefail
build=$(cd "$1" && pwd)
bin="$build/bin"
fh="$bin/filterhost"
work="$build/bench-jbig2"
runs=${RUNS:-5}
manual=/usr/share/doc/ghostscript/GS9_Color_Management.pdf
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

. "$(dirname "$0")/measure.sh"

pages=()
for kind in text drawing noise near-blank; do
    "$bin/make_drawing" "$kind" 10000 14000 1 "$work/$kind.pbm"
    pages+=("$kind")
done
for page in 1 2 3; do
    gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pbmraw -r300 -dFirstPage=$page -dLastPage=$page \
        -sOutputFile="$work/manual-$page.pbm" "$manual"
    pages+=("manual-$page")
done

size() { stat -c %s "$1"; }
echo "JBIG2 (ours) against pbmtojbg -q and Group 4: bytes, and ms on one core (median of $runs)"
printf '  %-12s %10s %10s %10s %7s %7s %8s %8s %6s\n' page "Group 4" pbmtojbg ours "ours/G4" "/jbg" "ours ms" "jbg ms" ratio
for p in "${pages[@]}"; do
    in="$work/$p.pbm"
    "$fh" convert --to rl-g4 "$in" "$work/g4.rl"
    ours=($(measure taskset -c 0 "$fh" convert "$in" "$work/o.jbig2"))
    jbg=($(measure taskset -c 0 pbmtojbg -q "$in" "$work/o.jbg"))
    g4=$(size "$work/g4.rl") o=$(size "$work/o.jbig2") j=$(size "$work/o.jbg")
    printf '  %-12s %10s %10s %10s %7.3f %7.3f %8s %8s %5.2fx\n' "$p" "$g4" "$j" "$o" \
        "$(awk -v a="$o" -v b="$g4" 'BEGIN { print a / b }')" "$(awk -v a="$o" -v b="$j" 'BEGIN { print a / b }')" \
        "${ours[0]}" "${jbg[0]}" "$(awk -v a="${jbg[0]}" -v b="${ours[0]}" 'BEGIN { print a / (b > 0 ? b : 1) }')"
done
echo "  Group 4: the rl-g4 file; pbmtojbg: its .jbg; ours: the .jbig2 file; ratio = pbmtojbg's time / ours"
echo "  targets: ours no larger than pbmtojbg (noise within 1 %), at least as fast"

echo
echo "PDF of the seven pages: default (Group 4) against --compress jbig2"
runs=1
inputs=()
for p in "${pages[@]}"; do inputs+=("$work/$p.pbm"); done
g4=($(measure "$fh" convert "${inputs[@]}" "$work/g4.pdf"))
jb=($(measure "$fh" convert --compress jbig2 "${inputs[@]}" "$work/jb.pdf"))
printf '  %-22s %10s bytes %8s ms\n' "Group 4" "$(size "$work/g4.pdf")" "${g4[0]}" \
    "--compress jbig2" "$(size "$work/jb.pdf")" "${jb[0]}"
