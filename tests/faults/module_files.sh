#!/bin/sh
# Module lookup skips what is not a regular file, and a module file that
# cannot be read is an error, not an empty module.
#
#   module_files.sh PELK
set -u
pelk=$1
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
failed=0

expect() {  # expect WHAT STATUS OUT ERR -- ARGUMENTS
    what=$1 status=$2 out=$3 err=$4
    shift 5
    actual_out=$("$pelk" "$@" 2> err)
    actual_status=$?
    actual_err=$(cat err)
    if [ "$actual_status" != "$status" ] || [ "$actual_out" != "$out" ] || [ "$actual_err" != "$err" ]; then
        echo "--- $what: status $actual_status, output '$actual_out', errors '$actual_err'"
        failed=1
    fi
}

mkdir only.pelk
expect "a folder alone" 1 "" 'Failed to locate module "only.pelk"' -- only

mkdir -p first/m.pelk second
echo 'println("real m");' > second/m.pelk
echo 'import m; println("main");' > main.pelk
expect "a folder before the real module" 0 "real m
main" "" -- -p second -p first main

mkfifo pipe.pelk
expect "a named pipe" 1 "" 'Failed to locate module "pipe.pelk"' -- pipe

# A regular file whose read fails at once.
if [ -r /proc/self/mem ]; then
    ln -s /proc/self/mem unreadable.pelk
    expect "a read error" 1 "" "./unreadable.pelk:1:0: Read error" -- unreadable
fi
exit $failed
