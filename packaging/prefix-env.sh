#!/usr/bin/env bash
# For an install under PREFIX: registers the MIME type in PREFIX's own
# database, writes a GdkPixbuf loaders cache of the system's modules and
# PREFIX's (a cache of ours alone would hide GIF, TIFF, SVG, WebP...), and
# prints the lines that make desktop programs use them. Under /usr, where
# the system's own are used, it refreshes those, as the packages' triggers do.
#   prefix-env.sh PREFIX
set -euo pipefail
prefix=$(cd "$1" && pwd)
query=$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0 2>/dev/null || true)

if [ "$prefix" = /usr ]; then
    if command -v update-mime-database >/dev/null; then update-mime-database /usr/share/mime; fi
    if [ -x "$query" ]; then "$query" --update-cache; fi
    exit 0
fi

lines=("XDG_DATA_DIRS=$prefix/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}")
if command -v update-mime-database >/dev/null; then
    # With the folders it is to be read from (else it says they are not).
    XDG_DATA_DIRS=${lines[0]#*=} update-mime-database "$prefix/share/mime" >/dev/null
fi

# The module as installed; the system's modules and query program as
# GdkPixbuf's pkg-config file names them.
module=$(find "$prefix/lib" -path '*/gdk-pixbuf-2.0/*/loaders/libpixbufloader-rlfilter.so' -print -quit)
system_modules=$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0 2>/dev/null || true)
if [ -n "$module" ] && [ -x "$query" ] && [ -d "$system_modules" ]; then
    cache=$(dirname "$(dirname "$module")")/loaders.cache
    # Written whole or not at all.
    "$query" "$system_modules"/*.so "$module" >"$cache.new"
    mv "$cache.new" "$cache"
    lines+=("GDK_PIXBUF_MODULE_FILE=$cache")
fi

plugins=
for major in 5 6; do
    plugin=$(find "$prefix/lib" -path "*/qt$major/plugins/imageformats/libqrlfilter$major.so" -print -quit)
    [ -z "$plugin" ] || plugins+=${plugins:+:}$(dirname "$(dirname "$plugin")")
done
[ -z "$plugins" ] || lines+=("QT_PLUGIN_PATH=$plugins${QT_PLUGIN_PATH:+:$QT_PLUGIN_PATH}")

echo "# For desktop programs to open the format from $prefix (the GdkPixbuf cache"
echo "# lists the system's loaders of today: run this again after adding others):"
for line in "${lines[@]}"; do
    printf 'export %s=%q\n' "${line%%=*}" "${line#*=}"
done
echo "# File managers' thumbnails come only from the .debs: their sandbox sees /usr alone."
