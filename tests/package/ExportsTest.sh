#!/usr/bin/env bash
# librlimage exports exactly the functions its header declares: every
# dynamic symbol it defines is a function named rlimage_*, and every
# RLIMAGE_API function of rlimage.h is among them. Anything else (the C++
# core, the reference host's code, the C++ runtime) would clash with the
# names of a program that loads the library.
#   ExportsTest.sh LIBRARY HEADER
source "$(dirname "$0")/common.sh"
library=$1 header=$2

nm -D --defined-only "$library" >"$scratch/exports" || fail "nm failed on $library"
others=$(awk '!($2 == "T" && $3 ~ /^rlimage_[a-z0-9_]+$/)' "$scratch/exports")
[ -z "$others" ] || fail "$library exports more than rlimage_* functions:"$'\n'"$others"
declared=$(sed -nE 's/^RLIMAGE_API [^(]*[ *](rlimage_[a-z0-9_]+)\(.*/\1/p' "$header" | LC_ALL=C sort)
[ "$(wc -l <<<"$declared")" -ge 10 ] || fail "read too few declarations from $header: $declared"
diff -u <(echo "$declared") <(awk '{ print $3 }' "$scratch/exports" | LC_ALL=C sort) >&2 ||
    fail "$library's exports differ from what $header declares (- not exported, + not declared)"
echo "exports: $(wc -l <<<"$declared") rlimage_* functions, nothing else: ok"
