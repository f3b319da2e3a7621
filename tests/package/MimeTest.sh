#!/usr/bin/env bash
# The MIME type: shared-mime-info accepts the file, and GLib, as a desktop
# would, recognises both of the format's types by their header whatever the
# file is called, and nothing else as the format (a PBM, headers with the right
# first word but the rest wrong or missing).
#   MimeTest.sh FILTERHOST MIME_XML SAMPLE
source "$(dirname "$0")/common.sh"
filterhost=$1 xml=$2 sample=$3
type=image/x-rlfilter

mkdir -p "$scratch/share/mime/packages" "$scratch/home"
export XDG_DATA_DIRS=$scratch/share:/usr/share XDG_DATA_HOME=$scratch/home
cp "$xml" "$scratch/share/mime/packages/"
update-mime-database "$scratch/share/mime" 2>"$scratch/warnings" || fail "update-mime-database refused $xml"
[ ! -s "$scratch/warnings" ] || { cat "$scratch/warnings" >&2; fail "update-mime-database warned"; }

cd "$scratch"
"$filterhost" convert --to rl "$sample" runs.rl
"$filterhost" convert --to rl-g4 "$sample" group4.rl
cp runs.rl runs
cp group4.rl group4.bin
cp "$sample" picture
# The right first word, then data type 5: not a file of the format.
{ printf '\x08\x09\xfe\x01\x05\x00\x00\x00'; tail -c +9 runs.rl; } >other-type
# Data type 9, but the word after it, always zero, is not.
{ printf '\x08\x09\xfe\x01\x09\x00\x01\x00'; tail -c +9 runs.rl; } >busy-word-6
printf '\x08\x09' >word-only
printf '\x09\x08\xfe\x01\x09\x00\x00\x00' >swapped

content_type() {
    gio info -a standard::content-type "$1" |
        sed -n 's/^ *standard::content-type: //p'
}
while read -r file want; do
    got=$(content_type "$file")
    if [ "$want" = "$type" ]; then
        [ "$got" = "$type" ] || fail "$file: want $type, got '$got'"
    else
        [ -n "$got" ] && [ "$got" != "$type" ] || fail "$file: taken for '$got'"
    fi
done <<CASES
runs.rl $type
runs $type
group4.bin $type
picture not
other-type not
busy-word-6 not
word-only not
swapped not
CASES
echo "MIME type: ok"
