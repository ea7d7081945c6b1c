#!/bin/sh
# Checks that every file under a source tree includes only headers its layer
# may use, as the layers file sets out (see check_layers.awk).
#
#   check_layers.sh SOURCE_TOP LAYERS_FILE
set -eu
top=${1%/}
layers=$2
list=$(mktemp)
trap 'rm -f "$list"' EXIT
(cd "$top" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$list"
sources=$(grep -E '\.(c|cpp|h|y)$' "$list" | sed "s|^|$top/|")
# shellcheck disable=SC2086
awk -v top="$top" -f "$(dirname "$0")/check_layers.awk" "$layers" "$list" $sources
