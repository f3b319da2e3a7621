#!/usr/bin/env bash
# Scaling figures for rlfilter.dask: 300 one-page A4 rl-g4 files (text at
# 300 dpi, each page its own) to PDF with `python3 -m rlfilter.dask` on a
# local scheduler and N one-thread workers, against `filterhost convert
# --out-dir -j N` on the same files, for N = 1, 2, 4 and 8. What Dask adds
# over the 300 tasks, per task, is the overhead column; "start" is the same
# command on one file (the interpreter, the imports, the connection).
#   bench/python/dask.sh BUILD_DIR          (a native build; called by bench/run.sh)
# Needs Debian's python3-distributed and GNU time; without Dask it says so and skips.
set -euo pipefail
source=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
bin="$build/bin"
fh="$bin/filterhost"
python=/usr/bin/python3
pages=${PAGES:-300}
runs=${RUNS:-3}
if ! "$python" -c 'import distributed' 2>/dev/null; then
    echo "skipped: Dask (python3-distributed) is not there for $python"
    exit 0
fi
export PYTHONPATH="$source/python" RLIMAGE_LIBRARY="$build/lib/librlimage.so.1" PYTHONDONTWRITEBYTECODE=1
# One date in every PDF, so the two programs' outputs can be compared.
export SOURCE_DATE_EPOCH=1700000000

# In memory where there is a tmpfs, as the batch figures of bench/cli/run.sh:
# the disk's write-back would vary more than the overhead measured.
work="$build/bench-dask"
[ -d /dev/shm ] && [ -w /dev/shm ] && work=$(mktemp -d /dev/shm/rlfilter-dask-bench.XXXXXX)
mkdir -p "$work"

# The cluster's processes, each stopped by its id: SIGTERM, then SIGKILL for
# one still there after a while (a worker without a nanny can hang on closing).
cluster=()
stop_cluster() {
    local pid i
    for pid in "${cluster[@]}"; do kill -TERM "$pid" 2>/dev/null || :; done
    for ((i = 0; i < 50; i++)); do
        local alive=0
        for pid in "${cluster[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
        ((alive)) || break
        sleep 0.1
    done
    for pid in "${cluster[@]}"; do kill -KILL "$pid" 2>/dev/null || :; done
    for pid in "${cluster[@]}"; do { wait "$pid" || :; } 2>/dev/null; done
    cluster=()
}
trap 'stop_cluster; rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# start_cluster N: a scheduler on a free port of 127.0.0.1 and N workers, all
# of them up before it returns (else it fails); the address in $address.
start_cluster() {
    local n=$1 i
    rm -f "$work/scheduler.json"
    "$python" -m distributed.cli.dask_scheduler --host 127.0.0.1 --port 0 --no-dashboard \
        --scheduler-file "$work/scheduler.json" >"$work/scheduler.log" 2>&1 &
    cluster+=($!)
    for ((i = 0; i < 300; i++)); do
        [ -s "$work/scheduler.json" ] && break
        sleep 0.1
    done
    for ((i = 0; i < n; i++)); do
        "$python" -m distributed.cli.dask_worker --scheduler-file "$work/scheduler.json" --no-nanny --nthreads 1 \
            --host 127.0.0.1 --no-dashboard --name "w$i" --local-directory "$work/scratch" \
            >"$work/worker-$i.log" 2>&1 &
        cluster+=($!)
    done
    address=$("$python" -c '
import sys, distributed
with distributed.Client(scheduler_file=sys.argv[1], timeout="60s") as client:
    client.wait_for_workers(int(sys.argv[2]), timeout=60)
    print(client.scheduler.address)' "$work/scheduler.json" "$n")
}

. "$source/bench/cli/measure.sh"

echo "inputs: $pages one-page A4 rl-g4 files (make_drawing text 2480 x 3508, one seed each), to PDF;" \
    "median of $runs runs"
mkdir -p "$work/pbm" "$work/pages"
for ((i = 0; i < pages; i++)); do
    "$bin/make_drawing" text 2480 3508 $((i + 1)) "$work/pbm/p$(printf '%04d' "$i").pbm"
done
"$fh" convert --to rl-g4 --resolution 300 --out-dir "$work/pages" --quiet "$work"/pbm/*.pbm
rm -rf "$work/pbm"
files=("$work"/pages/*.rl)

printf '\n  %3s %10s %10s %8s %14s %10s\n' N "dask" "filterhost" "ratio" "overhead/task" "start"
for n in 1 2 4 8; do
    if ! start_cluster "$n"; then
        printf '  %3d the cluster did not start: %s\n' "$n" "$(tail -n 1 "$work/scheduler.log")"
        stop_cluster
        continue
    fi
    dask=($(measure --before 'rm -rf "$work/dask-out"' "$python" -m rlfilter.dask "$address" --to pdf \
        --out-dir "$work/dask-out" --quiet "${files[@]}"))
    one=($(measure --before 'rm -rf "$work/one-out"' "$python" -m rlfilter.dask "$address" --to pdf \
        --out-dir "$work/one-out" --quiet "${files[0]}"))
    stop_cluster
    ours=($(measure --before 'rm -rf "$work/fh-out"' "$fh" convert --to pdf --out-dir "$work/fh-out" -j "$n" \
        --quiet "${files[@]}"))
    if [ "${dask[0]}" = fail ] || [ "${ours[0]}" = fail ] || [ "${one[0]}" = fail ]; then
        printf '  %3d failed: %s\n' "$n" "$(head -n 1 "$work/err")"
        continue
    fi
    diff -rq "$work/dask-out" "$work/fh-out" >/dev/null || echo "  warning: the PDFs of -j $n differ"
    awk -v n="$n" -v d="${dask[0]}" -v f="${ours[0]}" -v s="${one[0]}" -v t="${#files[@]}" 'BEGIN {
        printf "  %3d %7d ms %7d ms %7.1fx %11.2f ms %7d ms\n", n, d, f, d / (f > 0 ? f : 1), (d - f) / t, s }'
done
echo "  ratio: dask over filterhost; overhead/task: (dask - filterhost) / $pages tasks"
