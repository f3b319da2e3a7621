# Sourced by the whole-process benchmarks: one way of timing a program.
# Needs $work (a scratch folder) and $runs.

# measure [--output FILE] [--before 'COMMAND'] COMMAND...: "<median ms> <peak
# RSS KB>" over $runs runs, or "fail" (the error then in $work/err). The
# command's standard output goes to FILE (default /dev/null); --before runs a
# shell command ahead of each run, untimed. Wall time is taken in nanoseconds
# around GNU time, whose own figure counts hundredths of a second.
measure() {
    local output=/dev/null before=: times=() peak=0 start end rss i
    while :; do
        case $1 in
            --output) output=$2; shift 2 ;;
            --before) before=$2; shift 2 ;;
            *) break ;;
        esac
    done
    for ((i = 0; i < runs; i++)); do
        eval "$before"
        start=$(date +%s%N)
        if ! /usr/bin/time -f %M -o "$work/rss" "$@" >"$output" 2>"$work/err"; then
            echo fail
            return
        fi
        end=$(date +%s%N)
        times+=($(((end - start) / 1000000)))
        rss=$(tail -n 1 "$work/rss")
        ((rss > peak)) && peak=$rss
    done
    echo "$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p") $peak"
}
