#!/bin/sh
# Runs the script benchmarks with the interpreter in BUILD (default build/):
# the self-timing ones print their own figures; fib and loop are timed as
# whole processes, against lua5.4 when it is installed (Debian package lua5.4).
#
#   bench/run-scripts.sh [BUILD] [RUNS]
set -eu
build=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
pelk=$build/pelk
runs=${2:-5}
[ -x "$pelk" ] || { echo "no interpreter at $pelk" >&2; exit 1; }
cd "$(dirname "$0")/scripts"

# Median wall time in milliseconds of RUNS runs of a command.
median_ms() {
    for _ in $(seq "$runs"); do
        start=$(date +%s%N)
        "$@" > /dev/null
        end=$(date +%s%N)
        echo $(( (end - start) / 1000000 ))
    done | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'
}

for program in fib loop; do
    ours=$(median_ms "$pelk" "$program")
    if command -v lua5.4 > /dev/null; then
        theirs=$(median_ms lua5.4 "$program.lua")
        echo "$program: pelk ${ours} ms, lua5.4 ${theirs} ms, ratio $(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')"
    else
        echo "$program: pelk ${ours} ms"
    fi
done
"$pelk" messages
"$pelk" idle_thread
