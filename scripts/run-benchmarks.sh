#!/usr/bin/env bash
# Runs every benchmark program of a build folder, one after the other: those the build declared
# with eyehost_benchmark(), listed in <build>/bench/benchmarks.list ("<kind> <path>" a line).
# Google Benchmark programs run with a short minimum time; plain ones with no arguments, in their
# own build folder, where they leave what they write (gaze_quality's SVG trace).
set -euo pipefail
build_dir=${1:-build}
list="$build_dir/bench/benchmarks.list"
if [ ! -f "$list" ]; then
    echo "no $list: configure $build_dir with -DEYEHOST_BUILD_BENCHMARKS=ON and build it" >&2
    exit 1
fi
while read -r kind bench <&3; do
    echo "== $bench"
    case "$kind" in
        google) "$bench" --benchmark_min_time=0.2 ;;
        plain) (cd "$(dirname "$bench")" && "$bench") ;;
        *) echo "unknown kind of benchmark: $kind" >&2; exit 1 ;;
    esac
done 3<"$list"
