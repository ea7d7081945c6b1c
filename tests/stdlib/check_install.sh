#!/bin/sh
# Installs the build into a scratch prefix and runs a script that imports
# std from a folder that has no std.pelk, with no -p option: the installed
# interpreter must find <prefix>/lib/pelk/std.pelk and the library beside it.
#
#   check_install.sh CMAKE BUILD_DIR
set -u
cmake=$1
build=$2

prefix=$(mktemp -d) || exit 2
trap 'rm -rf "$prefix"' EXIT

"$cmake" --install "$build" --prefix "$prefix/usr" > "$prefix/log" 2>&1 || { cat "$prefix/log"; exit 1; }
for f in lib/pelk/std.pelk lib/pelk/libpelkstd.so; do
    [ -f "$prefix/usr/$f" ] || { echo "not installed: $f"; exit 1; }
done
mkdir "$prefix/work"
cat > "$prefix/work/main.pelk" <<'PELK'
import std;
println(join(sort(split("pear apple fig", " ")), "+"), " ", format("%05.1f", sqrt(2)));
PELK
cd "$prefix/work" || exit 2
"$prefix/usr/bin/pelk" main > out 2> err
status=$?
echo "apple+fig+pear 001.4" > expected
if [ "$status" != 0 ] || ! cmp -s expected out; then
    echo "--- the installed pelk did not run the script (status $status):"
    cat out err
    exit 1
fi
