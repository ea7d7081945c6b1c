#!/bin/sh
# Builds the seed corpus of the fuzz targets from the script tests and the
# examples, so that no seed is kept twice in the repository.
#
#   make_corpus.sh SOURCE_DIR OUTPUT_DIR
#
# Every .pelk file becomes one seed.  A script test of tests/scripts/modules
# (a .pelk with a .out beside it) also becomes a seed of several modules:
# "#name" and the text of the test, then of each other .pelk file of its
# directory, the form in which the module targets read their inputs.
set -eu
source_dir=$1
output=$2
rm -rf "$output"
mkdir -p "$output"

n=0
find "$source_dir/tests/scripts" "$source_dir/examples" -name '*.pelk' | sort | while read -r file; do
    n=$((n + 1))
    cp "$file" "$output/seed-$n-$(basename "$file")"
done

find "$source_dir/tests/scripts/modules" -name '*.out' | sort | while read -r out; do
    main=${out%.out}.pelk
    [ -f "$main" ] || continue
    dir=$(dirname "$main")
    seed="$output/modules-$(basename "$dir")-$(basename "$main")"
    printf '#%s\n' "$(basename "$main" .pelk)" > "$seed"
    cat "$main" >> "$seed"
    for other in "$dir"/*.pelk; do
        [ "$other" = "$main" ] && continue
        printf '\n#%s\n' "$(basename "$other" .pelk)" >> "$seed"
        cat "$other" >> "$seed"
    done
done
