#!/usr/bin/env bash
# Compiles every public header of the four libraries on its own, with each C++ compiler given,
# at the warning level the project builds with, so a header that misses an include or trips a
# warning in a caller's build is caught here. A compiler that is not installed is skipped.
# Usage: check-headers.sh <source-dir> <compiler>...
set -uo pipefail

source_dir=$1
shift
include_dirs=(device_module/include device_config/include gaze_smoothing/include cloud_client/include)
flags=(-std=c++17 -fsyntax-only -Wall -Wextra -Wpedantic -Werror)
for dir in "${include_dirs[@]}"; do
    flags+=(-I "$source_dir/$dir")
done

failures=0
checked=0
for compiler in "$@"; do
    if ! command -v "$compiler" >/dev/null 2>&1; then
        echo "skipped: $compiler is not installed"
        continue
    fi
    for dir in "${include_dirs[@]}"; do
        while IFS= read -r header; do
            checked=$((checked + 1))
            # Included twice from a file of its own, as a caller would, so the include guard
            # is exercised too.
            if ! printf '#include "%s"\n#include "%s"\n' "$header" "$header" |
                "$compiler" "${flags[@]}" -x c++ -; then
                echo "FAILED: $compiler ${header#"$source_dir"/}"
                failures=$((failures + 1))
            fi
        done < <(find "$source_dir/$dir" -name '*.h' | sort)
    done
done

if [ "$checked" -eq 0 ]; then
    echo "no compiler found"
    exit 1
fi
echo "$checked header compilations, $failures failed"
[ "$failures" -eq 0 ]
