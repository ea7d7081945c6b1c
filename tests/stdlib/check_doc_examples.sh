#!/bin/sh
# Runs every example of a Markdown page: each ```pelk block followed by an
# ```output block is one script and the standard output it must print.
#
#   check_doc_examples.sh PELK PAGE
set -u
pelk=$1
page=$2
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT

# Writes example<N>.pelk and example<N>.out; a pelk block without an output
# block right after it is an error in the page.
awk -v dir="$work" '
    /^```pelk$/   { n++; file = dir "/example" n ".pelk"; inBlock = 1; expectOutput = 1; next }
    /^```output$/ { if (!expectOutput) { print "output block without an example at line " NR; bad = 1 }
                    file = dir "/example" n ".out"; printf "" > file; inBlock = 1; expectOutput = 0; next }
    /^```$/       { if (inBlock) { close(file); inBlock = 0; next } }
    inBlock       { print > file; next }
    expectOutput && NF > 0 && !/^Output:?$/ { print "example " n " has no output block"; bad = 1; expectOutput = 0 }
    END           { if (expectOutput) { print "example " n " has no output block"; bad = 1 }
                    if (n == 0) { print "no examples found"; bad = 1 }
                    exit bad }
' "$page" || exit 1

failed=0
count=0
cd "$work" || exit 2
for script in example*.pelk; do
    name=${script%.pelk}
    count=$((count + 1))
    "$pelk" "$name" > "$name.actual" 2> "$name.err"
    status=$?
    if [ "$status" != 0 ] || ! cmp -s "$name.out" "$name.actual"; then
        echo "--- $name (status $status) differs from the page (expected, actual):"
        diff "$name.out" "$name.actual"
        cat "$name.err"
        failed=1
    fi
done
echo "$count examples run"
exit $failed
