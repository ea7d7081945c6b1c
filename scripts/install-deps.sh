#!/bin/sh
# Installs what building and testing Pelk needs, when it is missing, as Debian
# packages: a C++ compiler, CMake, Ninja, GNU Bison, pkg-config, GoogleTest,
# Google Benchmark and libedit (line editing at the interactive prompt); with
# the argument "fuzz", also clang and its runtime libraries (libFuzzer and the
# sanitizers).  Before installing anything it lists each missing package and
# what it is for.
#
#   scripts/install-deps.sh [fuzz]
set -eu

missing=""
reasons=""
need() {
    missing="$missing $1"
    reasons="$reasons  $1: $2
"
}
command -v c++ >/dev/null 2>&1 || need g++ "the C and C++ compiler"
command -v cmake >/dev/null 2>&1 || need cmake "configures the build"
command -v ninja >/dev/null 2>&1 || need ninja-build "runs the build"
command -v bison >/dev/null 2>&1 || need bison "generates the parser from src/frontend/grammar.y"
command -v pkg-config >/dev/null 2>&1 || need pkg-config "finds installed libraries for the build"
[ -f /usr/include/gtest/gtest.h ] || need libgtest-dev "GoogleTest, for the C-level tests"
[ -f /usr/include/benchmark/benchmark.h ] || need libbenchmark-dev "Google Benchmark, for bench/"
[ -f /usr/include/editline/readline.h ] || need libedit-dev "line editing at the interactive prompt"
if [ "${1:-}" = fuzz ]; then
    command -v clang++ >/dev/null 2>&1 || need clang "compiles the fuzzing build"
    ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a >/dev/null 2>&1 ||
        need libclang-rt-14-dev "libFuzzer and the sanitizer runtimes for clang"
fi
[ -n "$missing" ] || exit 0

echo "installing these Debian packages:"
printf '%s' "$reasons"
# shellcheck disable=SC2086
"$(dirname "$0")/apt-install.sh" $missing
