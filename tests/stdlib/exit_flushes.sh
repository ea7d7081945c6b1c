#!/bin/sh
# Runs exit_flushes.pelk and checks that exit(3) ended the process with
# status 3 and that everything written before, to a file neither flushed
# nor closed and to standard output, was kept.
#
#   exit_flushes.sh PELK DIR     (DIR holds exit_flushes.pelk)
set -u
pelk=$1
dir=$2
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT
cd "$dir" || exit 2

"$pelk" "-Dout=$work/written.txt" exit_flushes > "$work/out" 2> "$work/err"
status=$?

failed=0
if [ "$status" != 3 ]; then
    echo "--- exit status $status, expected 3"
    cat "$work/err"
    failed=1
fi
printf 'to standard output\n' > "$work/expected_out"
if ! cmp -s "$work/expected_out" "$work/out"; then
    echo "--- standard output (expected, actual):"
    diff "$work/expected_out" "$work/out"
    failed=1
fi
printf 'line 0\nline 1\nline 2\nno line break' > "$work/expected"
if ! cmp -s "$work/expected" "$work/written.txt"; then
    echo "--- the file does not hold everything written (expected, actual):"
    diff "$work/expected" "$work/written.txt"
    failed=1
fi
exit $failed
