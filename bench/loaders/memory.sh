#!/usr/bin/env bash
# The desktop loaders' 256 px load of a 1-gigapixel page (31623 x 31623, a
# drawing from tests/support), run-length and Group 4 files: peak RSS and
# wall time (median of $RUNS, default 3) of the whole loading process, which
# must stay under 64 MB; against vips thumbnail of a Group 4 TIFF of the
# same page. GdkPixbuf through gdk-pixbuf-thumbnailer and through Python's
# GObject bindings (new_from_file_at_size), Qt through qt<N>_scaled_read
# (QImageReader::setScaledSize), each seeing this build's loaders only
# through the environment. Python importing GdkPixbuf and loading nothing,
# and Qt 5 reading a small PBM by its own reader, give those processes' floors.
#   bench/loaders/memory.sh BUILD_DIR     (a native build; called by bench/run.sh)
# Needs libgdk-pixbuf2.0-bin, python3-gi, libvips-tools and GNU time: ./dev bench installs them.
set -euo pipefail
build=$(cd "$1" && pwd)
bin="$build/bin"
work="$build/bench-loaders"
runs=${RUNS:-3}
side=31623
limit_mb=64
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
# shellcheck source=bench/cli/measure.sh
. "$(dirname "$0")/../cli/measure.sh"

# The loaders sit in the build tree as installed: lib/<multiarch>/...
caches=("$build"/lib/*/gdk-pixbuf-2.0/*/loaders.cache)
cache=""
[ -f "${caches[0]}" ] && cache=${caches[0]}
export XDG_DATA_DIRS="$build/loaders/gdk-pixbuf/share:/usr/local/share:/usr/share"
gi_load='import sys, gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
if sys.argv[1] != "-":
    p = GdkPixbuf.Pixbuf.new_from_file_at_size(sys.argv[1], 256, 256)
    assert (p.get_width(), p.get_height()) == (256, 256)'

over=0
# row LOADER FILE "MEASURE" [LIMIT]: one line; with LIMIT, the peak held to the loaders' 64 MB.
row() {
    local m mb note=""
    read -r -a m <<<"$3"
    if [ "${m[0]}" = fail ]; then
        printf '%-44s %-10s failed: %s\n' "$1" "$2" "$(head -n 1 "$work/err")"
        over=$((over + 1))
        return
    fi
    mb=$(awk -v k="${m[1]}" 'BEGIN { printf "%.1f", k / 1024 }')
    if [ -n "${4:-}" ] && awk -v mb="$mb" -v l="$limit_mb" 'BEGIN { exit !(mb >= l) }'; then
        note="  OVER THE $limit_mb MB LIMIT"
        over=$((over + 1))
    fi
    printf '%-44s %-10s %6s ms %8s MB%s\n' "$1" "$2" "${m[0]}" "$mb" "$note"
}

"$bin/make_drawing" drawing $side $side 1 "$work/page.pbm"
"$bin/filterhost" convert --to rl "$work/page.pbm" "$work/page.rl"
"$bin/filterhost" convert --to rl-g4 "$work/page.pbm" "$work/page-g4.rl"
"$bin/filterhost" convert "$work/page.pbm" "$work/page.tif"
rm "$work/page.pbm"
echo "a $side x $side drawing loaded at 256 px, median of $runs runs; files:" \
    "$(du -m "$work/page.rl" | cut -f1) MB run-length, $(du -m "$work/page-g4.rl" | cut -f1) MB Group 4," \
    "$(du -m "$work/page.tif" | cut -f1) MB G4 TIFF"
printf '%-44s %-10s %9s %11s\n' "loader" "file" "wall" "peak RSS"
for file in page.rl page-g4.rl; do
    if [ -n "$cache" ] && command -v gdk-pixbuf-thumbnailer >/dev/null; then
        row "GdkPixbuf: gdk-pixbuf-thumbnailer -s 256" "$file" \
            "$(GDK_PIXBUF_MODULE_FILE=$cache measure gdk-pixbuf-thumbnailer -s 256 "$work/$file" "$work/o.png")" limit
    fi
    if [ -n "$cache" ] && /usr/bin/python3 -c 'import gi' 2>/dev/null; then
        row "GdkPixbuf: python3 new_from_file_at_size" "$file" \
            "$(GDK_PIXBUF_MODULE_FILE=$cache measure /usr/bin/python3 -c "$gi_load" "$work/$file")" limit
    fi
    for major in 5 6; do
        if [ -x "$bin/qt${major}_scaled_read" ]; then
            plugins=("$build"/lib/*/"qt$major"/plugins)
            row "Qt $major: QImageReader::setScaledSize" "$file" \
                "$(QT_PLUGIN_PATH=${plugins[0]} measure "$bin/qt${major}_scaled_read" "$work/$file" 256)" limit
        fi
    done
done
row "vips thumbnail (libvips' own TIFF reader)" page.tif "$(measure vips thumbnail "$work/page.tif" "$work/o.png" 256)"
if /usr/bin/python3 -c 'import gi' 2>/dev/null; then
    row "python3 with GdkPixbuf imported, no load" - "$(measure /usr/bin/python3 -c "$gi_load" -)"
fi
if [ -x "$bin/qt5_scaled_read" ]; then
    row "Qt 5: a 360 x 240 PBM by Qt's own reader" drawing.pbm \
        "$(measure "$bin/qt5_scaled_read" "$(dirname "$0")/../../samples/drawing.pbm" 256)"
fi
[ "$over" -eq 0 ] || echo "$over loader figures failed or are over $limit_mb MB"
