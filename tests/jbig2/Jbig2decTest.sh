#!/usr/bin/env bash
# Jbig2decTest.sh FILTERHOST MAKE_DRAWING WORK: every stand-alone JBIG2 file
# filterhost writes decodes in jbig2dec, an independent decoder, to the
# pixels it came from: the bench's kinds of page, widths that end inside a
# byte and on one, a single row and a single column, black and white pages.
set -euo pipefail
filterhost=$1 make_drawing=$2 work=$3
rm -rf "$work" && mkdir -p "$work" && cd "$work"
failed=0
while read -r kind width height; do
    name=$kind-${width}x$height
    "$make_drawing" "$kind" "$width" "$height" 3 "$name.pbm"
    "$filterhost" convert --resolution 300 "$name.pbm" "$name.jbig2"
    "$filterhost" convert --resolution 300 --to jbig2 "$name.pbm" - > "$name-out.jb2"
    if ! cmp -s "$name.jbig2" "$name-out.jb2"; then
        echo "FAIL $name: written to standard output, the file differs"; failed=1
    fi
    if ! jbig2dec -q -o "$name-back.pbm" "$name.jbig2" || ! cmp -s "$name.pbm" "$name-back.pbm"; then
        echo "FAIL $name: jbig2dec gives other pixels"; failed=1
    else
        echo "ok   $name: $(stat -c %s "$name.pbm") -> $(stat -c %s "$name.jbig2") bytes"
    fi
done <<'TABLE'
text 2480 3508
drawing 1700 1100
noise 333 200
near-blank 2550 3300
stripes 71 40
black 100 30
white 64 64
text 1 500
text 700 1
drawing 9 9
TABLE
exit $failed
