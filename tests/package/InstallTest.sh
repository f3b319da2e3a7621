#!/usr/bin/env bash
# cmake --install into a scratch prefix: exactly the listed files, and the
# installed program works from outside the build tree with no library path
# set, after its prefix has been moved, loading only the installed libraries,
# each from its folder; the desktop's loaders from it with the lines
# ./dev install prints.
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

# The desktop's lines for the prefix (packaging/prefix-env.sh, as ./dev
# install prints them): the MIME type from the prefix's database; its
# GdkPixbuf cache loads the format and the system's formats alike (TIFF
# through the system's module, PNG built in), each to the same pixels; each
# Qt version loads the prefix's plugin and passes its own test with it.
"$(dirname "$0")/../../packaging/prefix-env.sh" "$prefix" >"$scratch/env.sh" || fail "prefix-env.sh failed"
(
    unset XDG_DATA_DIRS GDK_PIXBUF_MODULE_FILE QT_PLUGIN_PATH
    source "$scratch/env.sh"
    export XDG_DATA_HOME=$scratch/data-home
    [ "$GDK_PIXBUF_MODULE_FILE" = "$(echo "$prefix"/lib/*/gdk-pixbuf-2.0/*/loaders.cache)" ] ||
        fail "GDK_PIXBUF_MODULE_FILE=$GDK_PIXBUF_MODULE_FILE"
    type=$(gio info -a standard::content-type "$WORK/a.rl" | sed -n 's/^ *standard::content-type: //p')
    [ "$type" = image/x-rlfilter ] || fail "with XDG_DATA_DIRS=$XDG_DATA_DIRS a.rl is '$type'"
    (cd "$WORK" && "$prefix/bin/filterhost" convert a.rl a.png && "$prefix/bin/filterhost" convert a.rl a.tif)
    if /usr/bin/python3 -c "import gi" 2>/dev/null; then
        out=$(cd "$WORK" && /usr/bin/python3 -B -c '
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
def image(name):  # size and the first channel of each pixel (TIFF comes with alpha)
    p = GdkPixbuf.Pixbuf.new_from_file(name)
    data, n, stride = p.get_pixels(), p.get_n_channels(), p.get_rowstride()
    return p.get_width(), p.get_height(), bytes(data[y * stride + x * n] for y in range(p.get_height())
                                                 for x in range(p.get_width()))
images = {image(name) for name in ("a.rl", "a.png", "a.tif")}
print(len(images), *list(images)[0][:2])
') || fail "GdkPixbuf with the prefix's cache failed"
        [ "$out" = "1 360 240" ] || fail "GdkPixbuf with the prefix's cache: $out (distinct images, width, height)"
    fi
    for major in 5 6; do
        tests=$build/bin/qt${major}_plugin_tests
        [ -x "$tests" ] || continue
        mkdir "$scratch/qt$major"
        QT_QPA_PLATFORM=offscreen QT_DEBUG_PLUGINS=1 RLF_FILTERHOST=$prefix/bin/filterhost RLF_TEST_DIR=$scratch/qt$major \
            "$tests" >"$scratch/qt$major.log" 2>&1 || { cat "$scratch/qt$major.log" >&2; fail "Qt $major with the prefix's plugin"; }
        # One QT_PLUGIN_PATH serves both: each Qt passes over the other's plugin.
        plugin=$(echo "$prefix"/lib/*/qt$major/plugins/imageformats/libqrlfilter$major.so)
        grep -i "loaded library" "$scratch/qt$major.log" | grep -qF "$plugin" ||
            fail "Qt $major did not load the prefix's plugin"
    done
)
echo "installed tree, program and desktop lines: ok"
