#!/bin/sh
# The layering check passes a small tree that keeps its layers, and reports
# each kind of fault in one that does not: an include of a higher layer, a
# system header outside platform/, an include of no file, a file in no layer,
# an allow entry without a reason and one no include needs.
#
#   checker_test.sh TESTS_LAYERING_DIR
set -u
dir=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
failed=0

mkdir -p "$tree/src/platform" "$tree/src/core" "$tree/src/top" "$tree/src/ext" "$tree/src/native"
printf '#include <unistd.h>\n' >"$tree/src/platform/os.cpp"
printf '#include <cstdio>\n' >"$tree/src/platform/os.h"
printf '#include <stdint.h>\n' >"$tree/src/native/pelk.h"
printf '#include "platform/os.h"\n#include "native/pelk.h"\n#include <vector>\n' >"$tree/src/core/core.h"
printf '#include "core/core.h"\n#include "top/top.h"\n' >"$tree/src/core/core.cpp"
printf '#include "core/core.h"\n' >"$tree/src/top/top.h"
printf '#include "top.h"\n#include "core/core.h"\n' >"$tree/src/top/top.cpp"
printf '#include "pelk.h"\n' >"$tree/src/ext/ext.c"
cat >"$tree/layers.txt" <<'EOF'
# lowest first
layer platform platform/
layer interface native/pelk.h
layer core core/
layer top top/
layer ext ext/
allow core/core.cpp top/top.h the core calls back up
EOF

out=$(sh "$dir/check_layers.sh" "$tree/src" "$tree/layers.txt" 2>&1)
if [ $? -ne 0 ] || [ -n "$out" ]; then
    echo "the tree that keeps its layers should pass in silence:"; echo "$out"; failed=1
fi

printf '#include "top/top.h"\n' >"$tree/src/core/new.cpp"
printf '#include <pthread.h>\n#include "core/gone.h"\n' >>"$tree/src/top/top.cpp"
printf '#include "core/core.h"\n' >"$tree/src/stray.cpp"
sed -i 's|^allow core/core.cpp top/top.h.*|allow core/core.cpp top/top.h|' "$tree/layers.txt"
printf 'allow top/top.cpp platform/os.h a pair that keeps the order anyway\n' >>"$tree/layers.txt"

out=$(sh "$dir/check_layers.sh" "$tree/src" "$tree/layers.txt" 2>&1)
status=$?
[ $status -ne 0 ] || { echo "the faulty tree should fail"; failed=1; }
for expected in \
    "core/new.cpp:1: layer core includes top/top.h of layer top, a higher layer" \
    "top/top.cpp:3: includes <pthread.h>: only platform/ includes system headers" \
    "top/top.cpp:4: includes \"core/gone.h\", which is no file of the tree" \
    "stray.cpp: in no layer" \
    "layers.txt:7: allow core/core.cpp top/top.h needs a reason" \
    "allow top/top.cpp platform/os.h (layers file line 8): no include needs it any more"; do
    case "$out" in
    *"$expected"*) ;;
    *) echo "missing from the report: $expected"; failed=1 ;;
    esac
done
lines=$(printf '%s\n' "$out" | wc -l)
[ "$lines" -eq 6 ] || { echo "the report should have 6 lines, not $lines"; failed=1; }
[ $failed -eq 0 ] || { echo "the report was:"; echo "$out"; }
exit $failed
