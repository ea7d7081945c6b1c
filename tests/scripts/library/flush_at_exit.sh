#!/bin/sh
# Runs flush_at_exit.pelk, which writes a file without flushing or closing it
# and then ends with an uncaught exception, and checks that the process
# ended with status 1 and left everything written in the file.
#
#   flush_at_exit.sh PELK DIR     (DIR holds flush_at_exit.pelk)
set -u
pelk=$1
dir=$2
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT
cd "$dir" || exit 2

"$pelk" "-Dout=$work/written.txt" flush_at_exit > "$work/out" 2> "$work/err"
status=$?

failed=0
if [ "$status" != 1 ]; then
    echo "--- exit status $status, expected 1"
    failed=1
fi
if ! head -n 1 "$work/err" | grep -qx 'Uncatched exception stopped'; then
    echo "--- standard error lacks the report of the uncaught exception:"
    cat "$work/err"
    failed=1
fi
printf 'first line\nline 0\nline 1\nline 2\nno line break' > "$work/expected"
if ! cmp -s "$work/expected" "$work/written.txt"; then
    echo "--- the file does not hold everything written (expected, actual):"
    diff "$work/expected" "$work/written.txt"
    failed=1
fi
exit $failed
