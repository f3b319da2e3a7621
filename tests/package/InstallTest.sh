#!/usr/bin/env bash
# cmake --install into a scratch prefix: exactly the listed files, and the
# installed program works from outside the build tree with no library path
# set, after its prefix has been moved, loading only the installed libraries,
# each from its folder.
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

# librlimage comes from the prefix's lib/, the filter and the host libraries
# it binds to from the library's private folder there, never from the build
# tree or the system.
trace=$(cd "$WORK" && LD_DEBUG=libs "$prefix/bin/filterhost" info a.rl 2>&1 >/dev/null)
while read -r library folder; do
    loaded=$(grep -oE "calling init: [^ ]*/$library\$" <<<"$trace" | sed 's/calling init: //' | sort -u)
    [ -n "$loaded" ] && [ "$(wc -l <<<"$loaded")" = 1 ] || fail "expected $library to load once, got: $loaded"
    [ "$(realpath "$loaded")" = "$(realpath "$prefix/$folder/$library")" ] ||
        fail "$loaded loaded instead of the one in $prefix/$folder"
done <<LIBRARIES
librlimage.so.1 lib
librlfilter.so lib/rlfilter
libhostkernel.so lib/rlfilter
libhostfax.so lib/rlfilter
LIBRARIES
# The Python package from the prefix, with no library path set: it loads the
# prefix's librlimage (two folders above itself) and reads what the
# installed program wrote.
if /usr/bin/python3 -c "import numpy" 2>/dev/null; then
    out=$(cd "$WORK" && PYTHONPATH="$prefix/lib/python3/dist-packages" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c '
import os, rlfilter, rlfilter.pillow, rlfilter.dask, rlfilter._capi as capi
image = rlfilter.open("a.rl")
print(os.path.realpath(capi.library()._name), image.type, image.width, image.height, int(image.read().sum() > 0))
') || fail "the installed Python package failed"
    [ "$out" = "$(realpath "$prefix/lib/librlimage.so.1") rl 360 240 1" ] || fail "the Python package said: $out"
fi
echo "installed tree and program: ok"
