#!/bin/sh
# Runs every case of DIR (NAME.pelk with NAME.out, and NAME.err and
# NAME.status when they are not empty and 0) under a 100 MB address-space
# limit, so that real allocations fail.  A case must end in time with the
# expected output, errors and status.
#
#   memory_limit.sh PELK DIR
#
# Exits 77 (skipped) where prlimit is missing.  The C library's allocator
# runs with one arena: with one per thread, each reserves 64 MB of address
# space, and under the limit a script thread's allocations then fail at a
# point that changes from run to run.
set -u
pelk=$1
dir=$2
if ! command -v prlimit > /dev/null 2>&1; then
    echo "prlimit is not available: memory-limit cases skipped"
    exit 77
fi
cd "$dir" || exit 2
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT

failed=0
for script in *.pelk; do
    name=${script%.pelk}
    MALLOC_ARENA_MAX=1 timeout 120 prlimit --as=100000000 "$pelk" "$name" > "$work/out" 2> "$work/err"
    status=$?
    expected_status=0
    [ -f "$name.status" ] && expected_status=$(cat "$name.status")
    [ -f "$name.err" ] && cp "$name.err" "$work/expected_err" || : > "$work/expected_err"
    if ! cmp -s "$name.out" "$work/out" || ! cmp -s "$work/expected_err" "$work/err" ||
        [ "$status" != "$expected_status" ]; then
        echo "--- $name: status $status (expected $expected_status)"
        diff "$name.out" "$work/out" | head -20
        diff "$work/expected_err" "$work/err" | head -20
        failed=1
    else
        echo "$name: ok"
    fi
done
exit $failed
