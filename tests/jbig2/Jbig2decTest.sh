#!/usr/bin/env bash
# Jbig2decTest.sh FILTERHOST MAKE_DRAWING WORK: every stand-alone JBIG2 file
# filterhost writes decodes in jbig2dec, an independent decoder, to the
# pixels it came from: the bench's kinds of page, widths that end inside a
# byte and on one, a single row and a single column, black and white pages.
# Then PDF with --compress jbig2: a page whose codings pass the spools'
# memory bound (4 MiB) comes back from jbig2dec -e whole, and a strip of a
# drawing, which Group 4 codes in fewer bytes, stays Group 4, as --verbose says.
set -euo pipefail
filterhost=$1 make_drawing=$2 work=$3
for tool in jbig2dec pdfimages; do
    command -v "$tool" >/dev/null || { echo "FAIL $tool is not installed (./dev installs it)"; exit 1; }
done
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

"$make_drawing" noise 6000 6000 5 big.pbm
"$make_drawing" drawing 2550 60 1 blank.pbm
"$filterhost" convert --verbose --compress jbig2 --check --resolution 300 big.pbm blank.pbm two.pdf 2> notes
if ! grep -q "^filterhost: two.pdf: page 2: Group 4, [0-9]* bytes, smaller than JBIG2's [0-9]*$" notes; then
    echo "FAIL --verbose: not the note of page 2 left in Group 4: $(cat notes)"; failed=1
fi
if [ "$(grep -c . notes)" != 1 ]; then echo "FAIL --verbose: $(cat notes)"; failed=1; fi
encodings=$(pdfimages -list two.pdf | awk 'NR > 2 { printf "%s ", $9 }')
if [ "$encodings" != "jbig2 ccitt " ]; then echo "FAIL the pages' codings: $encodings"; failed=1; fi
pdfimages -all two.pdf raw
if ! jbig2dec -q -e -o big-back.pbm raw-000.jb2e || ! cmp -s big.pbm big-back.pbm; then
    echo "FAIL the spooled JBIG2 page: jbig2dec -e gives other pixels"; failed=1
else
    echo "ok   PDF: $(stat -c %s raw-000.jb2e) bytes of JBIG2 through the spool, page 2 in Group 4"
fi
exit $failed
