#!/bin/sh
# Installs the build into a scratch prefix as a Release install and checks
# what a user gets there: the layout; bin/pelk stripped but still exporting
# the extension interface, and running; include/pelk.h compiling on its own;
# the man page; and the example extension's installed source built out of
# tree against the prefix both ways, with pkg-config and with the CMake
# package, each library then loaded by the installed pelk running the
# installed example script.
#
#   check_install.sh CMAKE GENERATOR BUILD_DIR SOURCE_DIR VERSION CC NM
set -u
cmake=$1
generator=$2
build=$3
source=$4
version=$5
cc=$6
nm=$7
here=$source/tests/extension

work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
doc=$prefix/share/doc/pelk
fail() { echo "$*"; exit 1; }
# Runs a command quietly; shows its output when it fails.
quietly() {
    "$@" > "$work/log" 2>&1 || { cat "$work/log"; fail "failed: $*"; }
}

quietly "$cmake" --install "$build" --prefix "$prefix" --config Release

for file in include/pelk.h lib/pkgconfig/pelk.pc lib/cmake/Pelk/PelkConfig.cmake \
            lib/cmake/Pelk/PelkConfigVersion.cmake share/man/man1/pelk.1; do
    [ -f "$prefix/$file" ] || fail "no $file"
done
[ -x "$prefix/bin/pelk" ] || fail "no executable bin/pelk"
cmp "$source/src/native/pelk.h" "$prefix/include/pelk.h" || fail "include/pelk.h is not the public header"
for page in "$source"/docs/*.md; do
    cmp "$page" "$doc/${page##*/}" || fail "docs/${page##*/} is not installed"
done
diff -r "$source/examples" "$doc/examples" || fail "the examples are not installed"

# The program.
[ -z "$("$nm" "$prefix/bin/pelk" 2> /dev/null)" ] || fail "bin/pelk keeps its symbol table"
sh "$here/check_exports.sh" "$nm" "$prefix/bin/pelk" || fail "the exports of bin/pelk are wrong"
# Without arguments the program shows its banner and usage and ends with 1.
"$prefix/bin/pelk" < /dev/null > "$work/banner" 2>&1
status=$?
[ "$status" -eq 1 ] || fail "bin/pelk without arguments ended with $status"
grep -q -x -F "Pelk intergreter version $version" "$work/banner" || { cat "$work/banner"; fail "bin/pelk shows no banner of version $version"; }

"$cc" -std=c99 -Wall -Werror -fsyntax-only -I"$prefix/include" "$here/header_check.c" || fail "include/pelk.h does not compile"
sh "$here/check_man_page.sh" "$prefix/share/man/man1/pelk.1" "$prefix" "$prefix/bin/pelk" || fail "the man page is wrong"

# pkg-config, looking at nothing but the prefix.
PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
PKG_CONFIG_PATH=
export PKG_CONFIG_LIBDIR PKG_CONFIG_PATH
[ "$(pkg-config --modversion pelk)" = "$version" ] || fail "pelk.pc does not give version $version"
[ "$(pkg-config --variable=interpreter pelk)" = "$prefix/bin/pelk" ] || fail "pelk.pc does not name the installed interpreter"
# Both builds forbid undefined symbols (-z defs), as some projects do for
# their libraries: the SDK's flags must allow the pelk symbols anyway.
mkdir "$work/with-pkg-config" || exit 2
# shellcheck disable=SC2046
quietly "$cc" -Wl,-z,defs $(pkg-config --cflags pelk) -Wall -Werror -shared \
    -o "$work/with-pkg-config/libtextkit.so" "$doc/examples/extension/textkit.c" $(pkg-config --libs pelk)

# The CMake package, through the example's own CMakeLists.txt.
quietly "$cmake" -S "$doc/examples/extension" -B "$work/with-cmake" -G "$generator" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_MODULE_LINKER_FLAGS=-Wl,-z,defs
grep -q -x -F "Pelk_DIR:PATH=$prefix/lib/cmake/Pelk" "$work/with-cmake/CMakeCache.txt" ||
    fail "find_package(Pelk) did not find the installed package"
quietly "$cmake" --build "$work/with-cmake"

for library in "$work/with-pkg-config/libtextkit.so" "$work/with-cmake/libtextkit.so"; do
    (cd "$work" && "$prefix/bin/pelk" -p "$doc/examples" "-Dtextkit=$library" extension_demo \
        < /dev/null > "$work/out" 2> "$work/err")
    status=$?
    [ "$status" -eq 0 ] && cmp -s "$doc/examples/extension_demo.out" "$work/out" && [ ! -s "$work/err" ] || {
        echo "--- extension_demo with $library ended with $status; output (expected, actual):"
        diff "$doc/examples/extension_demo.out" "$work/out"
        cat "$work/err"
        exit 1
    }
done
