#!/bin/sh
# The out-of-memory table: every case of DIR (NAME.pelk, its output NAME.out
# and the file NAME.data it writes as data.txt) runs once to count its
# allocations, then again with allocation N made to fail, for N across the
# whole run (every N, or a stride for long runs), once with that allocation
# alone failing and, at a wider stride, with it and every later one failing
# (not for cases that start a script thread: once nothing can be allocated,
# a worker cannot report back and its reader waits for ever).
# Each run must end in time, without a signal, either as the clean run does
# (status 0, same output, same file) or with the uncaught report and status
# 1; then its output and file are a prefix of the clean run's, and the file
# holds "start" whenever "started" was printed.
#
#   allocation_table.sh PELK DIR
#
# Needs a build with PELK_FAULT_INJECTION.
set -u
pelk=$1
dir=$2
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT
cp "$dir"/*.pelk "$dir"/*.out "$dir"/*.data "$work"/ || exit 2
cd "$work" || exit 2

# Most runs of one case in each mode.
limit=1500
failed=0
runs=0

is_prefix() {  # is_prefix PART WHOLE
    size=$(wc -c < "$1")
    head -c "$size" "$2" | cmp -s - "$1"
}

check_run() {  # check_run NAME MODE N STATUS
    name=$1; what="$name: $2 $3"
    if [ "$4" = 0 ]; then
        cmp -s "$name.out" out && cmp -s "$name.data" data.txt && [ ! -s err ] && return 0
        echo "--- $what: status 0 but output, errors or file differ"
    elif [ "$4" = 1 ]; then
        if head -n 1 err | grep -qx "Uncatched exception Not enough memory" &&
            is_prefix out "$name.out" && { [ ! -f data.txt ] || is_prefix data.txt "$name.data"; }; then
            if ! grep -qx started out || grep -qx start data.txt; then return 0; fi
        fi
        echo "--- $what: status 1 without a clean report, or with lost data"
    elif [ "$4" = 124 ]; then
        echo "--- $what: hangs"
    else
        echo "--- $what: status $4"
    fi
    sed 's/^/    out: /' out | head -5
    sed 's/^/    err: /' err | head -5
    return 1
}

for script in *.pelk; do
    name=${script%.pelk}
    rm -f data.txt count
    PELK_ALLOCATION_COUNT=count timeout 20 "$pelk" "$name" > out 2> err
    status=$?
    if ! check_run "$name" clean 0 "$status" || [ "$status" != 0 ] || [ ! -s count ]; then
        failed=1
        continue
    fi
    total=$(cat count)
    stride=$(( (total + limit - 1) / limit ))
    modes="PELK_FAIL_ALLOCATION PELK_FAIL_ALLOCATIONS_FROM"
    grep -q 'par ' "$script" && modes=PELK_FAIL_ALLOCATION
    for mode in $modes; do
        step=$stride
        [ "$mode" = PELK_FAIL_ALLOCATIONS_FROM ] && step=$(( stride * 4 ))
        n=1
        while [ "$n" -le "$total" ]; do
            rm -f data.txt
            env "$mode=$n" timeout 20 "$pelk" "$name" > out 2> err
            status=$?
            runs=$((runs + 1))
            check_run "$name" "$mode" "$n" "$status" || failed=1
            n=$((n + step))
        done
    done
    echo "$name: $total allocations; modes $modes; stride $stride"
done
echo "$runs runs"
exit $failed
