#!/usr/bin/env bash
# ./dev bench: every benchmark program of a native build, one core each.
set -euo pipefail
build=$1
bin="$build/bin"
for program in rle_bench t6_bench; do
    if [ -x "$bin/$program" ]; then
        echo "== $program"
        taskset -c 0 "$bin/$program" --benchmark_min_time=0.5
    fi
done
if [ -x "$(dirname "$0")/cli/run.sh" ]; then
    echo "== filterhost"
    "$(dirname "$0")/cli/run.sh" "$build"
fi
if [ -x "$(dirname "$0")/cli/whole.sh" ]; then
    echo "== filterhost against tiffcp, vips and gm"
    "$(dirname "$0")/cli/whole.sh" "$build"
fi
if [ -x "$(dirname "$0")/cli/previews.sh" ]; then
    echo "== filterhost preview and tiles"
    "$(dirname "$0")/cli/previews.sh" "$build"
fi
if [ -x "$(dirname "$0")/cli/pdf.sh" ]; then
    echo "== filterhost PDF"
    "$(dirname "$0")/cli/pdf.sh" "$build"
fi
