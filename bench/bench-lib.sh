# Shared by the transfer benchmarks: timing a command, medians of the results, checks of what
# arrived, and the order of the tools in a round. The sourcing script sets `work` (its scratch
# folder) and, for check_sha, `expected_sha`. measure_with_memory needs /usr/bin/time (Debian
# package time).
# shellcheck shell=bash

# Runs a command (a shell function too) with its output in $work/stdout and appends "wall cpu" to
# the named result file in $work (cpu: user + system seconds). A failing command ends the benchmark.
measure() {
    local into=$1
    shift
    local TIMEFORMAT='%R %U %S'
    local timing
    timing=$({ time "$@" >"$work/stdout" 2>"$work/stderr"; } 2>&1) || measure_failed "$@"
    awk '{printf "%s %.3f\n", $1, $2 + $3}' <<<"$timing" >>"$work/$into"
}

# As measure, for a program (not a shell function), with its peak memory: "wall cpu peak-MiB".
measure_with_memory() {
    local into=$1
    shift
    /usr/bin/time -o "$work/time" -f '%e %U %S %M' "$@" >"$work/stdout" 2>"$work/stderr" || measure_failed "$@"
    awk '{printf "%s %.3f %.1f\n", $1, $2 + $3, $4 / 1024}' "$work/time" >>"$work/$into"
}

measure_failed() {
    echo "failed: $*" >&2
    tail -n 5 "$work/stdout" "$work/stderr" >&2
    exit 1
}

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# The median of one column of a result file.
column_median() { cut -d' ' -f"$2" "$work/$1" | median; }

# Ends the benchmark when FILE is not the data that was sent (LABEL names the transfer); removes it.
check_sha() {
    local sum
    sum=$(sha256sum "$1" | cut -d' ' -f1)
    [ "$sum" = "$expected_sha" ] || { echo "$2: SHA-256 differs" >&2; exit 1; }
    rm -f "$1"
}

# The tools of a round, in an order that moves on by one each round.
rotated() {
    local round=$1
    shift
    # Not named "tools": a script may hold a read-only list of that name.
    local order=("$@") i
    for i in "${!order[@]}"; do
        echo "${order[$(((i + round) % ${#order[@]}))]}"
    done
}
