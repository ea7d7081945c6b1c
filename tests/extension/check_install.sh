#!/bin/sh
# Installs the build into a scratch prefix and checks the layout: an
# executable bin/pelk that runs, and include/pelk.h, the public header, which
# compiles on its own from there.
#
#   check_install.sh CMAKE BUILD_DIR HEADER CC HEADER_CHECK_SOURCE
set -u
cmake=$1
build=$2
header=$3
cc=$4
check=$5

prefix=$(mktemp -d) || exit 2
trap 'rm -rf "$prefix"' EXIT

"$cmake" --install "$build" --prefix "$prefix" > "$prefix/log" 2>&1 || { cat "$prefix/log"; exit 1; }
[ -x "$prefix/bin/pelk" ] || { echo "no executable bin/pelk"; exit 1; }
cmp "$header" "$prefix/include/pelk.h" || { echo "include/pelk.h is not the public header"; exit 1; }
"$cc" -std=c99 -Wall -Werror -fsyntax-only -I"$prefix/include" "$check" || exit 1
# Without arguments the program shows its banner and usage and ends with 1.
"$prefix/bin/pelk" > "$prefix/banner" 2>&1
status=$?
[ "$status" -eq 1 ] || { echo "bin/pelk without arguments ended with $status"; exit 1; }
grep -q '^Pelk intergreter version 1.21$' "$prefix/banner" || { echo "bin/pelk did not run:"; cat "$prefix/banner"; exit 1; }
