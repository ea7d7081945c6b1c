#!/bin/sh
# Runs MODULE with -Dout=FILE and checks that the process ended with STATUS
# and that FILE, which the script writes without flushing or closing it,
# holds everything written (DIR/MODULE.written).  When DIR/MODULE.stdout
# exists, standard output must be exactly that; when DIR/MODULE.stderr
# exists, standard error must begin with it.
#
#   written_at_exit.sh PELK DIR MODULE STATUS
set -u
pelk=$1
dir=$2
module=$3
expected_status=$4
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT
cd "$dir" || exit 2

"$pelk" "-Dout=$work/written.txt" "$module" > "$work/out" 2> "$work/err"
status=$?

failed=0
if [ "$status" != "$expected_status" ]; then
    echo "--- exit status $status, expected $expected_status"
    cat "$work/err"
    failed=1
fi
if [ -f "$module.stdout" ] && ! cmp -s "$module.stdout" "$work/out"; then
    echo "--- standard output (expected, actual):"
    diff "$module.stdout" "$work/out"
    failed=1
fi
if [ -f "$module.stderr" ]; then
    head -c "$(wc -c < "$module.stderr")" "$work/err" > "$work/err_start"
    if ! cmp -s "$module.stderr" "$work/err_start"; then
        echo "--- standard error does not begin as expected:"
        cat "$work/err"
        failed=1
    fi
fi
if ! cmp -s "$module.written" "$work/written.txt"; then
    echo "--- the file does not hold everything written (expected, actual):"
    diff "$module.written" "$work/written.txt"
    failed=1
fi
exit $failed
