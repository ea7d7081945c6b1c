#!/bin/sh
# Standard output is a pipe whose reader has gone: the process ends by SIGPIPE
# (status 141 in the shell), and only after the file it wrote is flushed.
#
#   closed_pipe.sh PELK DIR
set -u
pelk=$1
dir=$2
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT
cp "$dir/closed_pipe.pelk" "$work/" && cd "$work" || exit 2
first=$({ "$pelk" closed_pipe; echo $? > status; } | head -n 1)
failed=0
[ "$first" = "out 0" ] || { echo "first line: $first"; failed=1; }
[ "$(cat status)" = 141 ] || { echo "status $(cat status), expected 141"; failed=1; }
lines=$(wc -l < data.txt)
[ "$lines" = 1000 ] && [ "$(tail -n 1 data.txt)" = "line 999" ] ||
    { echo "data.txt has $lines lines"; failed=1; }
exit $failed
