#!/usr/bin/env bash
# ./dev bench: every benchmark program of a native build, one core each.
set -euo pipefail
build=$1
bin="$build/bin"
for program in rle_bench t6_bench jbig2_bench; do
    if [ -x "$bin/$program" ]; then
        echo "== $program"
        taskset -c 0 "$bin/$program" --benchmark_min_time=0.5
    fi
done
# The whole-process figures, each script against its peers.
cli="$(dirname "$0")/cli"
for entry in "run.sh|filterhost" "whole.sh|filterhost against tiffcp, vips and gm" \
             "previews.sh|filterhost preview and tiles" "pdf.sh|filterhost PDF" \
             "jbig2.sh|filterhost JBIG2 against pbmtojbg and Group 4"; do
    echo "== ${entry#*|}"
    "$cli/${entry%%|*}" "$build"
done
# The Python package's cluster runner against filterhost's own jobs, on the same files.
echo "== rlfilter.dask against filterhost -j N"
"$(dirname "$0")/python/dask.sh" "$build"
# Pillow's thumbnail of a one-gigapixel page through rlfilter.pillow, made and measured in two processes.
if /usr/bin/python3 -c 'import PIL, numpy' 2>/dev/null; then
    echo "== rlfilter.pillow: peak memory of a thumbnail of 32768 x 32768"
    page=$(mktemp --suffix=.rl)
    export PYTHONPATH="$(dirname "$0")/../python" RLIMAGE_LIBRARY="$build/lib/librlimage.so.1"
    /usr/bin/python3 "$(dirname "$0")/python/thumbnail.py" make "$page" &&
        /usr/bin/python3 "$(dirname "$0")/python/thumbnail.py" measure "$page"
    rm -f "$page"
fi
# The desktop loaders' 256 px load of a one-gigapixel page, each under 64 MB, against vips thumbnail.
echo "== GdkPixbuf and Qt loaders: peak memory of a 256 px load of 31623 x 31623"
"$(dirname "$0")/loaders/memory.sh" "$build"
# The C API's scaled read of a one-gigapixel page: its peak memory, which should stay under 16 MB.
if [ -x "$bin/scale_memory" ]; then
    echo "== scale_memory: peak RSS of a 256 x 256 scaled read of 32768 x 32768"
    "$bin/scale_memory" 32768
fi
