#!/usr/bin/env bash
# fuzz/merge.sh BUILD_DIR [TARGET|all]
#
# Minimises each target's corpus with libFuzzer's -merge=1: fuzz/corpus/<target>
# becomes its seeds (seed-*, made by fuzz_seeds) plus the fewest inputs of
# the old corpus and of BUILD_DIR/fuzz-runs/<target>/corpus that add coverage.
set -euo pipefail

BUILD=$(cd "${1:?usage: fuzz/merge.sh BUILD_DIR [TARGET|all]}" && pwd)
WHICH=${2:-all}
FUZZ=$(cd "$(dirname "$0")" && pwd)
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

for dir in "$FUZZ"/corpus/*/; do
    t=$(basename "$dir")
    [ "$WHICH" = all ] || [ "$WHICH" = "$t" ] || continue
    [ -x "$BUILD/bin/fuzz_$t" ] || { echo "merge: no $BUILD/bin/fuzz_$t" >&2; exit 2; }
    grown="$BUILD/fuzz-runs/$t/corpus"
    mkdir -p "$grown"
    fresh=$(mktemp -d)
    cp "$FUZZ/corpus/$t"/seed-* "$fresh/"
    "$BUILD/bin/fuzz_$t" -merge=1 "$fresh" "$FUZZ/corpus/$t" "$grown" >"$BUILD/fuzz-runs/$t/merge.log" 2>&1
    find "$FUZZ/corpus/$t" -type f ! -name 'seed-*' -delete
    cp -n "$fresh"/* "$FUZZ/corpus/$t/"
    rm -rf "$fresh"
    echo "merge: $t: $(ls "$FUZZ/corpus/$t" | wc -l) inputs, $(du -sk "$FUZZ/corpus/$t" | cut -f1) KB"
done
