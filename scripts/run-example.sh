#!/bin/sh
# Builds Pelk and runs one of the example programs (default: primes).
#
#   scripts/run-example.sh [example-name]
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DPELK_BUILD_TESTS=OFF -DPELK_BUILD_BENCHMARKS=OFF
cmake --build build --target pelk
./build/pelk -p examples "${1:-primes}"
