#!/bin/sh
# Builds Pelk and runs one of the example programs (default: primes).
#
#   scripts/run-example.sh [example-name]
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# The folder's other settings are left as they are (the test script shares
# it); only the interpreter is built.
cmake -S . -B build -G Ninja
cmake --build build --target pelk
./build/pelk -p examples "${1:-primes}"
