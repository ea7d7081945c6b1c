#!/bin/sh
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each of them.
#
#   scripts/fuzz.sh [SECONDS [WORKERS]]
#
# Each target runs for SECONDS (60 by default) with WORKERS processes
# (2 by default), starting from the seed corpus and from what earlier runs
# kept in build-fuzz/corpus/TARGET.  Any finding (crash, sanitizer report,
# leak, timeout, out-of-memory) fails the run; its input is left in
# build-fuzz/findings/TARGET and printed as base64.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh fuzz

seconds=${1:-60}
workers=${2:-2}
dir=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DPELK_FUZZ=ON \
    -DPELK_SANITIZE=address,undefined -DPELK_BUILD_TESTS=OFF -DPELK_BUILD_BENCHMARKS=OFF
cmake --build "$dir"

failed=0
for target in parse resolve run; do
    corpus="$dir/corpus/$target"
    findings="$dir/findings/$target"
    log="$dir/findings/$target.log"
    rm -rf "$findings"
    mkdir -p "$corpus" "$findings"
    echo "fuzzing $target for ${seconds}s with $workers workers"
    status=0
    "$dir/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len=4096 -dict=tests/fuzz/pelk.dict -artifact_prefix="$findings/" \
        -fork="$workers" -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0 \
        "$corpus" "$dir/tests/fuzz/seeds" > "$log" 2>&1 || status=$?
    grep -E '^INFO: fuzzed for|^#[0-9]+: cov|exec/s|Done' "$log" | tail -2 || true
    if [ "$status" -ne 0 ] || [ -n "$(ls "$findings")" ]; then
        echo "fuzz_$target found a fault (status $status):" >&2
        tail -60 "$log" >&2
        for finding in "$findings"/*; do
            [ -f "$finding" ] || continue
            echo "$finding:" >&2
            base64 "$finding" >&2
        done
        failed=1
    fi
done
exit "$failed"
