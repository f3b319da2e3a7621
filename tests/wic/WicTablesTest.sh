#!/usr/bin/env bash
# PNG and TIFF on Windows, through WIC under wine, as a user meets them: the
# cases of the Linux readers' tables (ReaderVariantsTest, ForeignTiffPngTest,
# KeepTest) made here by netpbm's and libtiff's tools from one picture of
# odd size, read by filterhost.exe, and compared with what netpbm says the
# pixels are; what filterhost.exe writes is read back by libtiff's and
# netpbm's tools to the same pixels, with the resolution and pages given.
#   WicTablesTest.sh FILTERHOST EMULATOR SAMPLE
set -euo pipefail
filterhost=$1 emulator=$2 sample=$3

scratch=$(mktemp -d "${TMPDIR:-/tmp}/rlfilter-wic.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

fh() {
    "$emulator" "$filterhost" "$@"
}

# The picture: the sample cut to an odd size (357 x 233), and what each case expects.
pamcut -left 3 -top 5 -width 357 -height 233 "$sample" >picture.pbm
pamflip -lr picture.pbm >mirrored.pbm
pamflip -r180 picture.pbm >turned.pbm
pamflip -tb picture.pbm >flipped.pbm
pnminvert picture.pbm >inverted.pbm
pbmmake -black 357 233 >black.pbm
pbmmake -white 357 233 >white.pbm
pamcut -left 100 -top 0 -width 130 -height 97 "$sample" >second.pbm
# Grey levels either side of the default cut at 128: 100 for black, 150 for white.
pnmdepth 255 picture.pbm 2>/dev/null | pamfunc -max 150 | pamfunc -min 100 >grey.pgm
pnmdepth 65535 picture.pbm 2>/dev/null | pamfunc -max 38550 | pamfunc -min 25700 >grey16.pgm
pnmdepth 255 picture.pbm 2>/dev/null | pgmtoppm rgb:c8/00/00-rgb:ff/ff/00 >redyellow.ppm  # luminance 60 and 226
pnmdepth 255 picture.pbm 2>/dev/null | pgmtoppm rgb:00/00/80-rgb:ff/ff/c8 >twocolours.ppm
pnminvert picture.pbm | pnmdepth 255 2>/dev/null >opaque-where-black.pgm

# Where directory $2 (from 0) of TIFF $1 starts, as tiffinfo says.
dir_offset() { tiffinfo "$1" 2>/dev/null | sed -n 's/^TIFF Directory at offset 0x[0-9a-f]* (\([0-9]*\))$/\1/p' | sed -n "$(($2 + 1))p"; }
# Points directory $2's link to the next at offset $3 (a little-endian classic TIFF).
relink() {
    local at count
    at=$(dir_offset "$1" "$2")
    count=$(od -An -tu2 -j "$at" -N 2 "$1" | tr -d ' ')
    printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($3 & 255)) $(($3 >> 8 & 255)) $(($3 >> 16 & 255)) $(($3 >> 24)))" |
        dd of="$1" bs=1 seek=$((at + 2 + 12 * count)) conv=notrunc status=none
}
three() { g4 a.tif && tiffcp a.tif a.tif a.tif "$1"; }
g4() { pnmtotiff -g4 -rowsperstrip 1000 picture.pbm 2>/dev/null >"$1"; }  # one strip
oriented() { g4 "$1" && tiffset -s 274 "$2" "$1"; }

# name ~ how in.png or in.tif is made ~ filterhost's options ~ the pixels expected
# (libtiff: what tifftopnm reads)
read_cases=(
    "png 1-bit grey~pnmtopng picture.pbm >in.png~~picture"
    "png 1-bit grey interlaced~pnmtopng -interlace picture.pbm >in.png~~picture"
    "png palette of two colours~pnmtopng twocolours.ppm >in.png~~picture"
    # Navy made transparent is white over the paper, the light yellow darker: black.
    "png palette of two colours, one transparent~pnmtopng -transparent rgb:00/00/80 twocolours.ppm >in.png~~inverted"
    "png 8-bit grey, threshold~pnmtopng -force grey.pgm >in.png~--threshold 128~picture"
    "png 16-bit grey, threshold~pnmtopng -force grey16.pgm >in.png~--threshold 128~picture"
    "png rgb, threshold~pnmtopng redyellow.ppm >in.png~--threshold 128~picture"
    "png rgb, threshold above both~pnmtopng redyellow.ppm >in.png~--threshold 227~black"
    "png rgba, transparent is white~ppmmake black 357 233 | pnmtopng -alpha=opaque-where-black.pgm >in.png~--threshold 128~picture"
    "tiff g4 min-is-white~g4 in.tif~~picture"
    "tiff raw min-is-black~pnmtotiff -none -minisblack picture.pbm >in.tif~~picture"
    "tiff lzw fill order 2~pnmtotiff -lzw -lsb2msb picture.pbm >in.tif~~libtiff"
    "tiff packbits tiles min-is-black~pnmtotiff -packbits -minisblack picture.pbm >t.tif && tiffcp -t -w 16 -l 16 t.tif in.tif~~picture"
    "tiff g3 strips of 8 rows~pnmtotiff -none picture.pbm >t.tif && tiffcp -c g3 -r 8 t.tif in.tif~~picture"
    "tiff 1-bit palette of two colours~pnmtotiff -indexbits=1 twocolours.ppm >in.tif~~picture"
    "tiff 8-bit grey deflate, threshold~pnmtotiff -flate grey.pgm >in.tif~--threshold 128~picture"
    "tiff 8-bit grey tiles, threshold above both~pnmtotiff grey.pgm >t.tif && tiffcp -t -w 16 -l 16 t.tif in.tif~--threshold 151~black"
    "tiff 8-bit min-is-white, threshold below both~pnmtotiff -miniswhite grey.pgm >in.tif~--threshold 100~white"
    "tiff rgb lzw, threshold~pnmtotiff -lzw -truecolor redyellow.ppm >in.tif~--threshold 128~picture"
    "tiff orientation 2~oriented in.tif 2~~mirrored"
    "tiff orientation 3~oriented in.tif 3~~turned"
    "tiff orientation 4~oriented in.tif 4~~flipped"
)

for row in "${read_cases[@]}"; do
    IFS='~' read -r name make options expected <<<"$row"
    rm -f in.png in.tif out.pbm
    eval "$make" 2>/dev/null || { fail "$name: the tools could not make the input"; continue; }
    input=in.png && [ -e in.png ] || input=in.tif
    # shellcheck disable=SC2086
    if ! fh convert $options "$input" out.pbm 2>err.txt; then
        fail "$name: $(cat err.txt)"
    elif [ "$expected" = libtiff ] && ! tifftopnm "$input" 2>/dev/null | cmp -s out.pbm -; then
        fail "$name: not the pixels tifftopnm reads"
    elif [ "$expected" != libtiff ] && ! cmp -s out.pbm "$expected.pbm"; then
        fail "$name: not the pixels of $expected.pbm"
    fi
done

# Refusals, as on Linux: name ~ input made ~ what filterhost says.
refusal_cases=(
    "png 8-bit grey without threshold~pnmtopng -force grey.pgm >in.png~not a bilevel image (8-bit grey): the pixel in column 1 of 357, row 1 of 233"
    "tiff orientation 6~oriented in.tif 6~TIFF orientation 6 (rows and columns swapped) is not supported"
    "png 16-bit grey, white at 65534~pnmdepth 65535 picture.pbm | pamfunc -max 65534 | pnmtopng -force >in.png~not a bilevel image (16-bit grey): the pixel in column 1 of 357, row 1 of 233"
    "tiff chain cut before its last directory~three t.tif && head -c \$(dir_offset t.tif 2) t.tif >in.tif~cannot read page 3 (TIFF: cannot read the directory"
    "tiff chain looping back to its first page~three in.tif && relink in.tif 1 \$(dir_offset in.tif 0)~cannot read page 3 (TIFF: the chain of directories loops back"
    "tiff link into the strip data~three in.tif && relink in.tif 0 20~cannot read page 2 (TIFF: cannot read the directory at 20"
    "tiff wider than filterhost takes~g4 in.tif && tiffset -s 256 16777217 in.tif~rows of 16777217 pixels are wider than filterhost takes"
    "png cut in its data~pnmtopng picture.pbm | head -c 400 >in.png~damaged data in row 1 of 233"
    "tiff strip cut~g4 t.tif && tiffcp -c none t.tif t2.tif && head -c 3000 t2.tif >in.tif~cannot open as TIFF (TIFF: cannot read the directory"
)
for row in "${refusal_cases[@]}"; do
    IFS='~' read -r name make message <<<"$row"
    rm -f in.png in.tif out.pbm
    eval "$make" 2>/dev/null || { fail "$name: the tools could not make the input"; continue; }
    input=in.png && [ -e in.png ] || input=in.tif
    status=0
    fh convert "$input" out.pbm 2>err.txt || status=$?
    [ "$status" -eq 1 ] || fail "$name: exit $status, not 1"
    grep -qF -- "$message" err.txt || fail "$name: said '$(cat err.txt)', not '$message'"
    [ ! -e out.pbm ] || fail "$name: left out.pbm"
done

# What info says: resolutions as the file gives them, pages without
# thumbnails. name ~ input made ~ a line of info --verbose.
info_cases=(
    "png at 300 dpi~pnmtopng -size '11811 11811 1' picture.pbm >in.png~resolution x: 300 dpi"
    "png at 80 pixels/cm~pnmtopng -size '8000 8000 1' picture.pbm >in.png~resolution y: 203.2 dpi"
    "png without pHYs (WIC says 96 dpi)~pnmtopng picture.pbm >in.png~resolution x: not given"
    "png palette~pnmtopng twocolours.ppm >in.png~pixels: palette of 2 colours"
    "tiff 1-bit palette~pnmtotiff -indexbits=1 twocolours.ppm >in.tif~pixels: 1-bit palette"
    "tiff per centimetre~pnmtotiff -g4 -xresolution 80 -yresolution 80 -resolutionunit centimeter picture.pbm >in.tif~resolution x: 203.2 dpi"
    "tiff of three pages~g4 a.tif && tiffcp a.tif a.tif a.tif in.tif~pages: 3"
    "tiff page and thumbnail~g4 a.tif && tiffcp a.tif a.tif in.tif && tiffset -d 1 -s 254 1 in.tif~pages: 1"
)
for row in "${info_cases[@]}"; do
    IFS='~' read -r name make line <<<"$row"
    rm -f in.png in.tif
    eval "$make" 2>/dev/null || { fail "$name: the tools could not make the input"; continue; }
    input=in.png && [ -e in.png ] || input=in.tif
    fh info --verbose "$input" >info.txt 2>err.txt || { fail "$name: exit $?: $(cat err.txt)"; continue; }
    grep -qxF -- "$line" <(tr -d '\r' <info.txt) || fail "$name: info says $(tr -d '\r' <info.txt | tr '\n' ';'), not '$line'"
done

# A page of several, by --page and by a numbered name.
g4 a.tif
pnmtotiff -g4 second.pbm 2>/dev/null >b.tif
tiffcp a.tif b.tif pages.tif
fh convert --page 2 pages.tif page2.pbm 2>err.txt || fail "--page 2: $(cat err.txt)"
cmp -s page2.pbm second.pbm || fail "--page 2: not the second page"
fh convert pages.tif 'each-%d.pbm' 2>err.txt || fail "each page: $(cat err.txt)"
cmp -s each-1.pbm picture.pbm && cmp -s each-2.pbm second.pbm || fail "each page: not the pages"

# Writing PNG: 1-bit grey, 0 black, pHYs of the resolution's nearest pixels per metre.
fh convert --resolution 300x200 picture.pbm out.png 2>err.txt || fail "png out: $(cat err.txt)"
pngtopnm out.png >back.pbm 2>/dev/null && cmp -s back.pbm picture.pbm || fail "png out: not the pixels"
hex=$(od -An -tx1 -v out.png | tr -d ' \n')
[ "${hex:48:4}" = "0100" ] || fail "png out: IHDR says depth and colour type ${hex:48:4}, not 1-bit grey"
# 11811 and 7874 pixels per metre: 300 and 200 dpi.
[[ $hex == *7048597300002e2300001ec201* ]] || fail "png out: no pHYs of 11811 x 7874 per metre"

# Previews as 8-bit grey PNG: the pixels of the PGM preview.
fh preview --size 64 picture.pbm preview.png 2>err.txt && fh preview --size 64 picture.pbm preview.pgm 2>>err.txt ||
    fail "preview: $(cat err.txt)"
pngtopnm preview.png 2>/dev/null | cmp -s - preview.pgm || fail "preview: the PNG holds other pixels than the PGM"

# Writing TIFF: Group 4 in one strip per page, FillOrder 1, min-is-white,
# the resolution, several pages; libtiff reads it to the same pixels.
cat picture.pbm second.pbm >two.pbm
fh convert --to tiff --resolution 200 two.pbm out.tif 2>err.txt || fail "tiff out: $(cat err.txt)"
tiffinfo out.tif >tiffinfo.txt 2>&1 || fail "tiff out: tiffinfo failed: $(cat tiffinfo.txt)"
[ "$(grep -c 'TIFF Directory at' tiffinfo.txt)" = 2 ] || fail "tiff out: not two directories"
for want in "Compression Scheme: CCITT Group 4" "Photometric Interpretation: min-is-white" \
    "FillOrder: msb-to-lsb" "Resolution: 200, 200 pixels/inch" "Rows/Strip: 233" "Page Number: 1-2"; do
    grep -qF "$want" tiffinfo.txt || fail "tiff out: tiffinfo does not say '$want'"
done
grep -q "Warning\|Error" tiffinfo.txt && fail "tiff out: libtiff complains: $(grep 'Warning\|Error' tiffinfo.txt)"
tiffcp -c none out.tif,0 page1.tif && tifftopnm page1.tif >p1.pbm 2>/dev/null && cmp -s p1.pbm picture.pbm ||
    fail "tiff out: page 1 is not the picture"
tiffcp -c none out.tif,1 page2.tif && tifftopnm page2.tif >p2.pbm 2>/dev/null && cmp -s p2.pbm second.pbm ||
    fail "tiff out: page 2 is not the second image"

# Group 4 as it stands in other polarities and bit orders: the copy reads
# as the original does in libtiff.
for options in "-lsb2msb" "-minisblack"; do
    # shellcheck disable=SC2086
    pnmtotiff -g4 -rowsperstrip 1000 $options picture.pbm 2>/dev/null >other.tif
    fh convert other.tif other-copy.tif 2>err.txt || fail "g4 $options kept: $(cat err.txt)"
    cmp -s <(tifftopnm other.tif 2>/dev/null) <(tifftopnm other-copy.tif 2>/dev/null) ||
        fail "g4 $options kept: libtiff reads other pixels from the copy"
done

# Group 4 as it stands: a TIFF page's strip, found by our reading of the
# directory, goes into TIFF byte for byte, with its orientation, and into
# PDF (Ghostscript renders that to the same pixels).
strip() {  # the first strip's bytes of $1
    local offset count
    offset=$(tiffdump "$1" | sed -n 's/^StripOffsets (273) [A-Z]* ([0-9]*) 1<\([0-9]*\)>$/\1/p' | head -1)
    count=$(tiffdump "$1" | sed -n 's/^StripByteCounts (279) [A-Z]* ([0-9]*) 1<\([0-9]*\)>$/\1/p' | head -1)
    tail -c +$((offset + 1)) "$1" | head -c "$count"
}
oriented kept.tif 3
fh convert kept.tif copy.tif 2>err.txt || fail "g4 kept: $(cat err.txt)"
cmp -s <(strip kept.tif) <(strip copy.tif) || fail "g4 kept: the strip is not copied as it stands"
tiffinfo copy.tif 2>/dev/null | grep -qF "Orientation: row 0 bottom, col 0 rhs" || fail "g4 kept: orientation 3 lost"
fh convert copy.tif upright.pbm && cmp -s upright.pbm turned.pbm || fail "g4 kept: not upright when read"
g4 kept.tif
fh convert --resolution 72 kept.tif kept.pdf 2>err.txt || fail "g4 into pdf: $(cat err.txt)"
gs -q -dNOPAUSE -dBATCH -dSAFER -r72 -sDEVICE=pbmraw -sOutputFile=pdf.pbm kept.pdf >/dev/null 2>&1 &&
    pamtopnm pdf.pbm | cmp -s - picture.pbm || fail "g4 into pdf: Ghostscript does not render the picture"

if [ "$failures" -gt 0 ]; then
    echo "$failures failures" >&2
    exit 1
fi
echo "all cases pass"
