#!/bin/sh
# The example checker passes a page whose programs print what it shows,
# reports the page line of a program whose shown output has drifted, and
# rejects a program shown without its output.
#
#   checker_test.sh PELK TESTS_DOCS_DIR
set -u
pelk=$1
dir=$2
check="$dir/check_examples.sh"
failed=0

out=$(sh "$check" "$pelk" "$dir/fixtures/good.md" 2>&1)
if [ $? -ne 0 ] || ! echo "$out" | grep -q "good.md: 3 examples run"; then
    echo "good.md should pass with 3 examples:"; echo "$out"; failed=1
fi

out=$(sh "$check" "$pelk" "$dir/fixtures/drifted.md" 2>&1)
if [ $? -eq 0 ] || ! echo "$out" | grep -q "drifted.md:12: output differs"; then
    echo "drifted.md should fail at line 12 (its program fence):"; echo "$out"; failed=1
fi

out=$(sh "$check" "$pelk" "$dir/fixtures/unshown.md" 2>&1)
if [ $? -eq 0 ] || ! echo "$out" | grep -q "unshown.md:7: a program must be followed by its output block"; then
    echo "unshown.md should be rejected for its program without output:"; echo "$out"; failed=1
fi
exit $failed
