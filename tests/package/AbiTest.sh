#!/usr/bin/env bash
# The built librlimage keeps the ABI recorded for its soname: abidiff finds
# no change to a function, a type or an enumerator of the public header and
# no function gone (new functions are allowed). A change on purpose is an
# incompatible one: see rlimage/README.md for the soname bump and how to
# record the ABI again.
#   AbiTest.sh RECORD LIBRARY HEADER_DIR
source "$(dirname "$0")/common.sh"
record=$1 library=$2 headers=$3

[ -f "$record" ] || fail "no ABI recorded for $(basename "$library") ($record)"
status=0
abidiff --no-added-syms --headers-dir2 "$headers" "$record" "$library" >"$scratch/abidiff.log" 2>&1 || status=$?
if [ "$status" != 0 ]; then
    cat "$scratch/abidiff.log" >&2
    fail "$(basename "$library") differs from $record (abidiff status $status)"
fi
echo "ABI of $(basename "$library") as recorded: ok"
