#!/usr/bin/env bash
# ./dev demo: the bundled sample through both of the format's types and back.
#   samples/demo.sh BUILD_DIR      (a native build)
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
filterhost="$build/bin/filterhost"
sample="$here/drawing.pbm"
out="$build/demo"
rm -rf "$out"
mkdir -p "$out"
cd "$out"

step() {
    echo "\$ filterhost $*"
    "$filterhost" "$@"
}

echo "The sample, a drawing made by tests/cli/MakeSample.cpp:"
step info "$sample"
echo
echo "Into the format, as run lengths and as Group 4:"
step convert --to rl "$sample" drawing.rl
step convert --to rl-g4 "$sample" drawing-g4.rl
step info drawing.rl drawing-g4.rl
echo
echo "And back out, to PBM and to PNG:"
step convert drawing.rl from-rl.pbm
step convert drawing-g4.rl from-g4.png
step info from-rl.pbm from-g4.png
"$filterhost" convert from-g4.png from-g4.pbm
for copy in from-rl.pbm from-g4.pbm; do
    if cmp -s "$sample" "$copy"; then
        echo "$copy: the same pixels as the sample"
    else
        echo "$copy: differs from the sample" >&2
        exit 1
    fi
done
echo
echo "As PDF: the Group 4 data go in as they stand; several files make one document:"
step convert drawing-g4.rl drawing.pdf
step convert --to pdf --title "The sample, three ways" drawing-g4.rl drawing.rl "$sample" set.pdf
if command -v qpdf >/dev/null; then qpdf --check drawing.pdf | tail -n 2; fi
echo
echo "A grey preview in which every line shows, and a zoomable viewer page:"
step preview --size 256 "$sample" preview.png
step tiles drawing.rl viewer
echo
echo "Outputs are in $out:"
ls -l "$out" | tail -n +2 | awk '{ printf "  %-16s %8d bytes\n", $9, $5 }'
echo "Open $out/drawing.pdf or $out/from-g4.png to see the drawing, $out/preview.png for its preview,"
echo "and $out/viewer/drawing.html in a browser to zoom around it."
browser_npm="$build/tests/browser/npm/node_modules"
chromium=$(command -v chromium || true)
if [ -n "$chromium" ] && [ -d "$browser_npm" ]; then
    NODE_PATH="$browser_npm" node "$here/../tests/browser/viewer-test.js" --chromium "$chromium" \
        --work "$out" --page "$out/viewer/drawing.html" --shot "$out/viewer-screenshot.png"
    echo "The viewer as headless Chromium shows it: $out/viewer-screenshot.png"
fi
