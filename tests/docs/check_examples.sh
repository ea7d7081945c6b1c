#!/bin/sh
# Runs every example program of a Markdown page and compares what it prints
# with the output the page shows (see extract_examples.awk for the format).
#
#   check_examples.sh PELK PAGE.md
#
# Each program runs as the module `example` in a directory of its own that
# also holds the page's modules, as `pelk OPTIONS example`, with its stdin
# block (or nothing) on standard input.
set -u
pelk=$1
page=$2
here=$(cd "$(dirname "$0")" && pwd)
case "$pelk" in /*) ;; *) pelk="$PWD/$pelk" ;; esac

work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT
count=$(awk -v out="$work/cases" -f "$here/extract_examples.awk" "$page") || exit 1

failed=0
k=1
while [ "$k" -le "$count" ]; do
    case="$work/cases/$k"
    cp "$work/cases/modules/"*.pelk "$case/" 2>/dev/null
    input=/dev/null
    [ -f "$case/input" ] && input="$case/input"
    set --
    while IFS= read -r option; do set -- "$@" "$option"; done < "$case/args"
    (cd "$case" && "$pelk" "$@" example < "$input" > "$case/actual" 2>&1)
    status=$?
    [ "$status" -eq 0 ] || echo "[exit status $status]" >> "$case/actual"
    if ! cmp -s "$case/expected" "$case/actual"; then
        echo "--- $page:$(cat "$case/line"): output differs (shown, actual):"
        diff "$case/expected" "$case/actual" | head -40
        failed=1
    fi
    k=$((k + 1))
done
echo "$page: $count examples run"
exit $failed
