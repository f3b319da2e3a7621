#!/usr/bin/env bash
# The WIC codec as a Windows program meets it, in a wine prefix of its own
# (made here, removed after): regsvr32 registers rlfilterwic.dll from a
# folder whose name holds a space; wicclient (IWICImagingFactory only) opens
# files of both kinds by name and from memory, also under another
# extension (found by the header pattern), checks them pixel by pixel
# against filterhost's PBM (also from four threads at once, and from
# streams that give a few bytes a read, fail midway, or are cut at every
# byte of the header and first rows: thousands of decoders in one process), saves through the encoder (WritePixels and
# WriteSource, run lengths and Group 4) for filterhost to read back, and
# gets failing HRESULTs for a table of damaged files; regsvr32 /u then
# leaves HKEY_CLASSES_ROOT exactly as it was. Explorer's thumbnail keys
# cannot be exercised under wine: their text is checked.
#   CodecTest.sh BIN_DIR win32|win64 SAMPLE_PBM
set -euo pipefail
bin=$(realpath "$1") arch=$2 sample=$(realpath "$3")
scratch=$(mktemp -d)
export WINEPREFIX=$scratch/prefix WINEARCH=$arch WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
# Wine's own programs (regsvr32, regedit) of the prefix's width: in a 64-bit
# prefix plain wine starts their 32-bit builds, which see the 32-bit view of
# HKEY_CLASSES_ROOT\CLSID.
loader=wine
if [ "$arch" = win64 ]; then
    loader=$(command -v wine64 || echo /usr/lib/wine/wine64)
fi
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The server and its helpers first, their output away from CTest's pipe.
mkdir "$WINEPREFIX"
{ wineboot -i; wineserver -p30; wineboot; } </dev/null >/dev/null 2>&1 || true
[ -d "$WINEPREFIX/drive_c/windows" ] || fail "cannot make a wine prefix"

dir="$scratch/codec folder"
mkdir "$dir"
for file in rlfilterwic.dll rlimage.dll rlfilter.dll hostkernel.dll hostfax.dll filterhost.exe wicclient.exe; do
    cp "$bin/$file" "$dir/" || fail "no $file in $bin"
done
cd "$scratch"
win() { wine "$dir/$1" "${@:2}" </dev/null | tr -d '\r'; }
filterhost() { win filterhost.exe "$@"; }
# HKEY_CLASSES_ROOT as regedit exports it, in UTF-8.
export_classes() {
    "$loader" regedit /E "$1.utf16" HKEY_CLASSES_ROOT </dev/null >/dev/null 2>&1 || fail "regedit /E failed"
    iconv -f UTF-16 -t UTF-8 "$1.utf16" | tr -d '\r' >"$1"
}
# The export's section of one key, its header line included.
section() { awk -v key="[$2]" '$0 == key {on = 1; print; next} /^\[/ {on = 0} on && NF' "$1"; }

# The sample and a page of odd width (bits past the width in every row's
# last byte), seeded random.
filterhost convert "$sample" drawing.pbm
python3 -c '
import random, sys
r = random.Random(29); w, h = 203, 61
sys.stdout.buffer.write(b"P4\n%d %d\n" % (w, h) + bytes(r.randrange(256) for _ in range((w + 7) // 8 * h)))' >odd-raw.pbm
filterhost convert odd-raw.pbm odd.pbm
for name in drawing odd; do
    filterhost convert --resolution 300 $name.pbm $name.rl
    filterhost convert --to rl-g4 --resolution 200 $name.pbm $name-g4.rl
    grep -q "^$name.rl: rl," <<<"$(filterhost info $name.rl)" || fail "$name.rl is not run-length"
    grep -q "^$name-g4.rl: rl-g4," <<<"$(filterhost info $name-g4.rl)" || fail "$name-g4.rl is not Group 4"
    cp $name.rl $name-rl.dat
    cp $name-g4.rl $name-g4.dat
done

export_classes before.reg
# As register.cmd names it: a Windows path (a Unix one is no full path to the loader).
codec=$(winepath -w "$dir/rlfilterwic.dll")
"$loader" regsvr32 /s "$codec" </dev/null >/dev/null 2>&1 || fail "regsvr32 failed"
export_classes registered.reg

# The keys Explorer and Photos read, as they must be written.
diff -u - <(section registered.reg 'HKEY_CLASSES_ROOT\.rl'; section registered.reg 'HKEY_CLASSES_ROOT\.rl\ShellEx';
            section registered.reg 'HKEY_CLASSES_ROOT\.rl\ShellEx\{e357fccd-a995-4576-b01f-234630154e96}') <<'KEYS' ||
[HKEY_CLASSES_ROOT\.rl]
"PerceivedType"="image"
[HKEY_CLASSES_ROOT\.rl\ShellEx]
[HKEY_CLASSES_ROOT\.rl\ShellEx\{e357fccd-a995-4576-b01f-234630154e96}]
@="{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}"
KEYS
    fail ".rl's keys differ (- expected, + written)"
for clsid in '{87E6DE0E-D26C-4953-88E8-526392E3F50A}' '{2397DAAF-9D5F-48EC-B0DB-8BDC001DCEC3}'; do
    server=$(section registered.reg "HKEY_CLASSES_ROOT\\CLSID\\$clsid\\InprocServer32")
    grep -qxF '"ThreadingModel"="Both"' <<<"$server" || fail "$clsid: no ThreadingModel Both"
    grep -qiF 'codec folder\\rlfilterwic.dll"' <<<"$server" || fail "$clsid: InprocServer32 is not the DLL: $server"
done
section registered.reg 'HKEY_CLASSES_ROOT\CLSID\{7ED96837-96F0-4812-B211-F13C24117ED3}\Instance\{87E6DE0E-D26C-4953-88E8-526392E3F50A}' |
    grep -qxF '"CLSID"="{87E6DE0E-D26C-4953-88E8-526392E3F50A}"' || fail "no decoder instance key"
section registered.reg 'HKEY_CLASSES_ROOT\CLSID\{AC757296-3522-4E11-9862-C17BE5A1767E}\Instance\{2397DAAF-9D5F-48EC-B0DB-8BDC001DCEC3}' |
    grep -qxF '"CLSID"="{2397DAAF-9D5F-48EC-B0DB-8BDC001DCEC3}"' || fail "no encoder instance key"

failed=0
try() { "$@" || { echo "FAIL: $*" >&2; failed=1; }; }
for name in drawing odd; do
    for file in $name.rl $name-rl.dat; do try win wicclient.exe decode "$file" $name.pbm 300; done
    for file in $name-g4.rl $name-g4.dat; do try win wicclient.exe decode "$file" $name.pbm 200; done
    for file in $name.rl $name-g4.rl; do try win wicclient.exe pieces "$file" $name.pbm; done
    for kind in rl g4; do
        for how in pixels source; do
            out=$name-$kind-$how.rl
            try win wicclient.exe encode $name.pbm $out 300 $kind $how
            want=rl
            [ $kind = g4 ] && want=rl-g4
            info=$(filterhost info "$out" || true)
            grep -q "^$out: $want, .* 300 dpi" <<<"$info" || { echo "FAIL: $out: $info" >&2; failed=1; }
            filterhost convert "$out" "$out.pbm" && cmp "$out.pbm" $name.pbm || { echo "FAIL: $out's pixels" >&2; failed=1; }
        done
    done
done
try win wicclient.exe misuse misuse.rl odd.pbm

# Damaged files, each by name and from memory: a failing HRESULT, and the
# client lives to say so.
size=$(stat -c %s drawing.rl)
g4size=$(stat -c %s drawing-g4.rl)
: >empty.rl
head -c 100 drawing.rl >cut-header.rl
head -c 1024 drawing.rl >no-data.rl
head -c $((size / 2)) drawing.rl >cut-runs.rl
head -c $((1024 + (g4size - 1024) / 2)) drawing-g4.rl >cut-group4.rl
patch_bytes() { cp "$1" "$2"; printf "$4" | dd of="$2" bs=1 seek="$3" conv=notrunc status=none; }
patch_bytes drawing.rl wide.rl 184 '\xf0\xff\xff\xff'
patch_bytes drawing.rl tall.rl 188 '\xff\xff\xff\x7f'
patch_bytes drawing-g4.rl tall-group4.rl 188 '\x00\x00\x10\x00'
patch_bytes drawing.rl bad-type.rl 4 '\x07'
patch_bytes drawing.rl bad-runs.rl 1030 '\xff\xff\xff\xff\xff\xff\xff\xff'
patch_bytes drawing-g4.rl bad-group4.rl 1024 '\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'
printf 'not an image at all' >text.rl
damaged=(empty.rl cut-header.rl no-data.rl cut-runs.rl cut-group4.rl wide.rl tall.rl tall-group4.rl bad-type.rl
         bad-runs.rl bad-group4.rl text.rl)
try win wicclient.exe damaged "${damaged[@]}"

"$loader" regsvr32 /u /s "$codec" </dev/null >/dev/null 2>&1 || fail "regsvr32 /u failed"
export_classes unregistered.reg
diff -u before.reg unregistered.reg >&2 || fail "regsvr32 /u left HKEY_CLASSES_ROOT changed (- before, + after)"
[ $failed = 0 ] || fail "see above"
echo "codec: ok"
