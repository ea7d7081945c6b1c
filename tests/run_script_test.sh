#!/bin/sh
# Runs one script case and compares what it does with what it should do.
#
#   run_script_test.sh PELK DIR NAME
#
# The case is DIR/NAME.pelk, run from DIR as `pelk NAME` (or with the
# arguments in NAME.args, one per line), with NAME.in on standard input when
# it exists.  Standard output must equal NAME.out, standard error NAME.err
# (empty when absent), the exit status NAME.status (0 when absent).  The
# environment variable TMPDIR names an empty directory the case may write in.
set -u
pelk=$1
dir=$2
name=$3
cd "$dir" || exit 2

work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT

input=/dev/null
[ -f "$name.in" ] && input="$name.in"
if [ -f "$name.args" ]; then
    # One argument per line; an empty line is an empty argument.
    set --
    while IFS= read -r line || [ -n "$line" ]; do set -- "$@" "$line"; done < "$name.args"
else
    set -- "$name"
fi
# TMPDIR is the case's own scratch directory, removed with the case.
mkdir "$work/tmp" || exit 2
TMPDIR="$work/tmp" "$pelk" "$@" < "$input" > "$work/out" 2> "$work/err"
status=$?

expected_status=0
[ -f "$name.status" ] && expected_status=$(cat "$name.status")
[ -f "$name.err" ] && cp "$name.err" "$work/expected_err" || : > "$work/expected_err"

failed=0
if ! cmp -s "$name.out" "$work/out"; then
    echo "--- standard output differs (expected, actual):"
    diff "$name.out" "$work/out" | head -50
    failed=1
fi
if ! cmp -s "$work/expected_err" "$work/err"; then
    echo "--- standard error differs (expected, actual):"
    diff "$work/expected_err" "$work/err" | head -50
    failed=1
fi
if [ "$status" != "$expected_status" ]; then
    echo "--- exit status $status, expected $expected_status"
    failed=1
fi
exit $failed
