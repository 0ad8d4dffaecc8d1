#!/usr/bin/env bash
# Runs every benchmark binary of a build folder, one after the other.
set -euo pipefail
build_dir=${1:-build}
find "$build_dir/bench" -type f -executable -name '*_bench' | sort | while read -r bench; do
    echo "== $bench"
    "$bench" --benchmark_min_time=0.2
done
