#!/usr/bin/env bash
# Builds the project twice more, with the address and undefined-behaviour sanitizers
# (build-asan/) and with the thread sanitizer (build-tsan/), and runs every test and the demo in
# each. Slow (a full instrumented build each), so it is not part of `make test`.
#
#   scripts/run-sanitizers.sh            both builds
#   scripts/run-sanitizers.sh tsan       only one of them
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
kinds=("$@")
if [ ${#kinds[@]} -eq 0 ]; then
    kinds=(asan tsan)
fi

# GCC's flow analysis reports false "may be used uninitialized" warnings in instrumented
# standard-library code (std::regex, std::function), which the warnings-as-errors build would
# stop at.
common_flags="-fno-omit-frame-pointer -Wno-maybe-uninitialized"
# -O1 rather than the release build's -O2: the instrumented build compiles in about half the
# time, the reports keep their stacks, and the tests run briefly either way.
optimisation="-O1 -g -DNDEBUG"
declare -A sanitizer_flags=(
    # float-cast-overflow (a float converted to an integer type that cannot hold it) is not part
    # of "undefined" in GCC.
    [asan]="-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all"
    [tsan]="-fsanitize=thread"
)

# Leaks count as failures; the thread sanitizer reports every race it sees and then fails the
# program (exit code 66). Races inside uninstrumented system libraries are suppressed, each with
# its reason, in scripts/tsan-suppressions.txt.
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="second_deadlock_stack=1:suppressions=$PWD/scripts/tsan-suppressions.txt"

status=0
for kind in "${kinds[@]}"; do
    flags=${sanitizer_flags[$kind]:-}
    if [ -z "$flags" ]; then
        echo "unknown sanitizer build '$kind' (asan or tsan)" >&2
        exit 2
    fi
    dir="build-$kind"
    echo "== $dir: $flags"
    start=$(date +%s)
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="$optimisation" \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$optimisation" \
        -DEYEHOST_BUILD_TESTS=ON -DEYEHOST_BUILD_BENCHMARKS=ON \
        -DCMAKE_C_FLAGS="$flags $common_flags" -DCMAKE_CXX_FLAGS="$flags $common_flags" \
        -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
        -DCMAKE_MODULE_LINKER_FLAGS="$flags" >/dev/null
    # Only what the tests and the demo run: the timing programs are never run here.
    cmake --build "$dir" -j "$jobs" --target eyehost_checks
    built=$(date +%s)
    # The export checks are left out: they describe the release build's symbol table, which
    # instrumentation changes.
    if ! (cd "$dir" && ctest --output-on-failure -j "$jobs" -E '_exports$'); then
        status=1
    fi
    if ! "$dir/tools/demo/demo" >"$dir/demo.log" 2>&1; then
        echo "demo failed under $kind, output in $dir/demo.log"
        tail -n 60 "$dir/demo.log"
        status=1
    fi
    finished=$(date +%s)
    echo "== $dir: build $((built - start)) s, tests and demo $((finished - built)) s"
done
exit $status
