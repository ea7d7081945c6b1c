#!/bin/sh
# Runs one example program as a user runs it and compares what it prints.
#
#   run_example.sh PELK SOURCE_DIR NAME
#
# From SOURCE_DIR (the top of the repository) it runs `pelk -p examples NAME`,
# with examples/NAME.in on standard input when it exists.  Standard output
# must equal examples/NAME.out, standard error must be empty and the exit
# status 0.
set -u
pelk=$1
cd "$2" || exit 2
name=$3

work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT
input=/dev/null
[ -f "examples/$name.in" ] && input="examples/$name.in"
"$pelk" -p examples "$name" < "$input" > "$work/out" 2> "$work/err"
status=$?

failed=0
if ! cmp -s "examples/$name.out" "$work/out"; then
    echo "--- standard output differs (expected, actual):"
    diff "examples/$name.out" "$work/out" | head -50
    failed=1
fi
if [ -s "$work/err" ]; then
    echo "--- standard error:"
    head -20 "$work/err"
    failed=1
fi
if [ "$status" -ne 0 ]; then
    echo "--- exit status $status"
    failed=1
fi
exit $failed
