#!/bin/sh
# Builds Pelk and runs every test.
#
#   scripts/test.sh                 normal build in build/
#   scripts/test.sh stress          collection at every allocation, with
#                                   AddressSanitizer and UndefinedBehaviorSanitizer,
#                                   in build-stress/
#   scripts/test.sh thread          ThreadSanitizer build of the thread tests,
#                                   in build-tsan/
#   scripts/test.sh faults          fault-injection build (allocation N fails)
#                                   and its out-of-memory table, in build-faults/
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh

variant=${1:-normal}
case "$variant" in
normal)
    dir=build
    options="-DPELK_GC_STRESS=OFF -DPELK_SANITIZE="
    tests=""
    ;;
stress)
    dir=build-stress
    options="-DPELK_GC_STRESS=ON -DPELK_SANITIZE=address,undefined -DPELK_BUILD_BENCHMARKS=OFF"
    tests=""
    ;;
thread)
    dir=build-tsan
    options="-DPELK_SANITIZE=thread -DPELK_BUILD_BENCHMARKS=OFF"
    tests="-L threads"
    ;;
faults)
    dir=build-faults
    options="-DPELK_FAULT_INJECTION=ON -DPELK_BUILD_BENCHMARKS=OFF"
    tests="-L faults"
    ;;
*)
    echo "unknown variant $variant" >&2
    exit 2
    ;;
esac

# Every option that decides what is built and tested is given each time, so
# that whatever configured the folder before (the example script, an earlier
# variant), this run builds and lists every test of its variant.  Every
# variant treats compiler warnings as errors.
# shellcheck disable=SC2086
cmake -S . -B "$dir" -G Ninja -DPELK_BUILD_TESTS=ON -DPELK_WERROR=ON $options
cmake --build "$dir"
jobs=$(nproc 2>/dev/null || echo 2)
# shellcheck disable=SC2086
ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" $tests
