#!/usr/bin/env bash
# fuzz/run.sh BUILD_DIR [TARGET|all] [SECONDS]
#
# Runs one or all libFuzzer targets of a fuzz-preset build (ASan + UBSan)
# for SECONDS each (default 180), with FUZZ_WORKERS processes per target
# (default: the cores shared out among the targets), all at once. Each
# target grows its corpus in BUILD_DIR/fuzz-runs/<target>/corpus, starting
# from fuzz/corpus/<target> and fuzz/crashers/<target>; what it finds is
# copied into fuzz/crashers/<target>/. Prints per target: CPU-minutes,
# executions, coverage of the whole grown corpus, crashes.
# Minimise a grown corpus into fuzz/corpus with fuzz/merge.sh.
set -euo pipefail

BUILD=$(cd "${1:?usage: fuzz/run.sh BUILD_DIR [TARGET|all] [SECONDS]}" && pwd)
WHICH=${2:-all}
SECONDS_EACH=${3:-180}
# `./dev fuzz 600` means all targets for 600 s.
if [[ $WHICH =~ ^[0-9]+$ ]]; then SECONDS_EACH=$WHICH; WHICH=all; fi
FUZZ=$(cd "$(dirname "$0")" && pwd)

targets=()
for dir in "$FUZZ"/corpus/*/; do
    name=$(basename "$dir")
    [ -x "$BUILD/bin/fuzz_$name" ] || continue
    if [ "$WHICH" = all ] || [ "$WHICH" = "$name" ]; then targets+=("$name"); fi
done
if [ ${#targets[@]} = 0 ]; then
    echo "fuzz: no target '$WHICH' in $BUILD/bin (targets: $(ls "$FUZZ/corpus" | tr '\n' ' '))" >&2
    exit 2
fi
workers=${FUZZ_WORKERS:-$(( $(nproc) / ${#targets[@]} ))}
[ "$workers" -ge 1 ] || workers=1

# Scratch files of the targets in memory when possible: millions of small writes.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

run_worker() {  # target worker-number
    local t=$1 n=$2 out="$BUILD/fuzz-runs/$1" start
    start=$(date +%s)
    "$BUILD/bin/fuzz_$t" -max_total_time="$SECONDS_EACH" -print_final_stats=1 -timeout=10 \
        -rss_limit_mb=4096 -artifact_prefix="$out/artifacts/" \
        "$out/corpus" "$FUZZ/corpus/$t" "$FUZZ/crashers/$t" >"$out/worker-$n.log" 2>&1 || true
    echo $(( $(date +%s) - start )) >"$out/worker-$n.seconds"
}

echo "fuzz: ${targets[*]}: $workers worker(s) each, ${SECONDS_EACH} s"
for t in "${targets[@]}"; do
    out="$BUILD/fuzz-runs/$t"
    mkdir -p "$out/corpus" "$out/artifacts"
    rm -f "$out"/worker-*.log "$out"/worker-*.seconds
    for n in $(seq 1 "$workers"); do run_worker "$t" "$n" & done
done
wait

status=0
printf '%-12s %8s %12s %6s %7s %8s\n' target CPU-min executions cov ft crashes
for t in "${targets[@]}"; do
    out="$BUILD/fuzz-runs/$t"
    seconds=$(cat "$out"/worker-*.seconds | awk '{s += $1} END {print s}')
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out"/worker-*.log | awk '{s += $1} END {print s + 0}')
    # Coverage of the whole grown corpus, as one process sees it after loading all of it.
    cov_line=$("$BUILD/bin/fuzz_$t" -runs=0 "$out/corpus" "$FUZZ/corpus/$t" 2>&1 | grep -E 'INITED|DONE' | tail -1 || true)
    cov=$(sed -nE 's/.*cov: ([0-9]+).*/\1/p' <<<"$cov_line")
    ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$cov_line")
    crashes=0
    mkdir -p "$FUZZ/crashers/$t"
    for f in "$out"/artifacts/*; do
        [ -f "$f" ] || continue
        crashes=$((crashes + 1))
        cp -n "$f" "$FUZZ/crashers/$t/"
        echo "fuzz: $t: found $(basename "$f") (now in fuzz/crashers/$t; add a line to fuzz/crashers/README.md)" >&2
    done
    [ "$crashes" = 0 ] || status=1
    printf '%-12s %8.1f %12s %6s %7s %8s\n' "$t" "$(awk "BEGIN {print $seconds / 60}")" "$execs" \
        "${cov:-?}" "${ft:-?}" "$crashes"
done
exit $status
