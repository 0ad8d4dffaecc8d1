#!/usr/bin/env bash
# The fuzz targets (fuzz/): builds them in build-fuzz/ with clang, libFuzzer and the address and
# undefined-behaviour sanitizers, and runs them.
#
#   scripts/run-fuzzers.sh build                 configure and build only
#   scripts/run-fuzzers.sh replay                each target over its seed corpus, then a short run
#   scripts/run-fuzzers.sh long [runs] [seconds] each target for `runs` executions (10 million) or
#                                                `seconds` (3600), whichever ends first, then the
#                                                speed check over the corpus it grew
#   scripts/run-fuzzers.sh speed <target> <dir>  the speed check alone
#
# FUZZ_TARGETS="fuzz_pack fuzz_gaze" limits any mode to some targets.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${JOBS:-$(nproc)}
dir=build-fuzz
targets=(${FUZZ_TARGETS:-fuzz_messages fuzz_pack fuzz_settings fuzz_oss_error fuzz_gaze fuzz_console_http})

# Longest input per target: a gaze record is 1408 bytes; packs need room for a table and a few
# streams; answers, settings and error bodies are small texts; the console's server takes request
# heads of up to 8 KiB.
declare -A max_len=([fuzz_messages]=4096 [fuzz_pack]=16384 [fuzz_settings]=4096
    [fuzz_oss_error]=8192 [fuzz_gaze]=1408 [fuzz_console_http]=12288)

# Every unit must take at most this many milliseconds per kilobyte of input (at least one
# kilobyte counted), measured alone after a run.
slow_ms_per_kb=10

export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Packs and settings go through real files: a RAM-backed folder keeps that cheap.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    export TMPDIR=/dev/shm
fi

build() {
    local flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
    local start
    start=$(date +%s)
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DEYEHOST_BUILD_FUZZERS=ON \
        -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
        -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
    cmake --build "$dir" -j "$jobs" --target fuzzers
    echo "== fuzz build: $(($(date +%s) - start)) s"
}

# speed <target> <corpus-dir>: runs every unit of the folder once, alone, and lists those slower
# than the limit. Fails when there is one.
speed() {
    local target=$1 corpus=$2 slow=0 list
    list=$(mktemp)
    find "$corpus" -type f >"$list"
    if [ ! -s "$list" ]; then
        rm -f "$list"
        return 0
    fi
    # Given files rather than a folder, libFuzzer runs each once and prints its time. The first
    # unit also pays for the program's warm-up, so it runs once more first, untimed.
    local out
    out=$( (head -n 1 "$list" && cat "$list") | xargs "$dir/fuzz/$target" 2>&1 |
        grep '^Executed ' | tail -n +2 || true)
    rm -f "$list"
    while read -r _ file _ ms _; do
        local bytes limit
        bytes=$(stat -c %s "$file")
        limit=$(((bytes + 1023) / 1024 * slow_ms_per_kb))
        [ "$limit" -lt "$slow_ms_per_kb" ] && limit=$slow_ms_per_kb
        if [ "$ms" -gt "$limit" ]; then
            echo "$target: slow unit $file: $bytes bytes in $ms ms (limit $limit ms)"
            slow=1
        fi
    done <<<"$out"
    local slowest
    slowest=$(awk '{print $4}' <<<"$out" | sort -n | tail -1)
    echo "== $target: $(wc -l <<<"$out") units timed alone, slowest ${slowest:-0} ms"
    return $slow
}

replay() {
    local status=0 start scratch log
    start=$(date +%s)
    log=$(mktemp)
    for target in "${targets[@]}"; do
        scratch=$(mktemp -d)
        # The checked-in seeds only replay; new inputs go to the scratch folder, listed first.
        if ! "$dir/fuzz/$target" -runs=0 "fuzz/corpus/$target" >"$log" 2>&1 ||
            ! "$dir/fuzz/$target" -runs=2000 -max_total_time=20 -timeout=10 \
                -max_len="${max_len[$target]}" -artifact_prefix="$dir/" \
                "$scratch" "fuzz/corpus/$target" >>"$log" 2>&1; then
            cat "$log"
            echo "== $target FAILED (the failing input is in $dir/)"
            status=1
        else
            echo "== $target: $(grep -E '^Done ' "$log" | tr '\n' ' ')"
        fi
        rm -rf "$scratch"
    done
    rm -f "$log"
    echo "== fuzz replay: $(($(date +%s) - start)) s"
    return $status
}

long() {
    local runs=${1:-10000000} seconds=${2:-3600} status=0
    local work="$dir/long"
    mkdir -p "$work"
    for target in "${targets[@]}"; do
        local corpus="$work/corpus-$target" log="$work/$target.log"
        mkdir -p "$corpus" "$work/artifacts-$target"
        echo "== $target: up to $runs runs or $seconds s, log in $log"
        if ! nice -n 10 "$dir/fuzz/$target" -runs="$runs" -max_total_time="$seconds" \
            -max_len="${max_len[$target]}" -timeout=10 -report_slow_units=1 \
            -rss_limit_mb=2048 -print_final_stats=1 \
            -artifact_prefix="$work/artifacts-$target/" \
            "$corpus" "fuzz/corpus/$target" >"$log" 2>&1; then
            echo "== $target FAILED: see $log and $work/artifacts-$target/"
            status=1
        fi
        grep -E '^(#[0-9]+ +DONE|Done |stat::|Slowest unit|SUMMARY)' "$log" || true
        speed "$target" "$corpus" || status=1
    done
    return $status
}

mode=${1:-replay}
shift || true
case $mode in
    build) build ;;
    replay) build; replay ;;
    long) build; long "$@" ;;
    speed) speed "$@" ;;
    *)
        echo "unknown mode '$mode' (build, replay, long or speed)" >&2
        exit 2
        ;;
esac
