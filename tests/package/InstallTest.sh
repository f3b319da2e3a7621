#!/usr/bin/env bash
# cmake --install into a scratch prefix: exactly the listed files, and the
# installed program works from outside the build tree with no library path
# set, after its prefix has been moved, loading only the installed libraries.
#   InstallTest.sh BUILD VERSION SAMPLE EXPECTED_FILES
source "$(dirname "$0")/common.sh"
build=$1 version=$2 SAMPLE=$3 expected=$4

cmake --install "$build" --prefix "$scratch/first" >/dev/null || fail "cmake --install failed"
check_tree "$scratch/first" "$expected" "$build"
# The search paths are relative to the program, so any prefix works.
mv "$scratch/first" "$scratch/moved"
prefix=$scratch/moved
WORK=$scratch/work
mkdir "$WORK"

check_version "$version" "$prefix/bin/filterhost"
check_round_trip "$prefix/bin/filterhost"

# The filter and the host libraries it binds to come from the prefix, never
# from the build tree or the system.
trace=$(cd "$WORK" && LD_DEBUG=libs "$prefix/bin/filterhost" info a.rl 2>&1 >/dev/null)
loaded=$(grep -oE 'calling init: [^ ]*lib(rlfilter|hostkernel|hostfax)\.so' <<<"$trace" | sed 's/calling init: //' |
         sort -u)
[ "$(wc -l <<<"$loaded")" = 3 ] || fail "expected the three libraries to load, got: $loaded"
while read -r library; do
    [ "$(realpath "$library")" = "$(realpath "$prefix/lib/$(basename "$library")")" ] ||
        fail "$library loaded instead of the one in $prefix/lib"
done <<<"$loaded"
echo "installed tree and program: ok"
