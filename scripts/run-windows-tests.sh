#!/usr/bin/env bash
# Runs the tests of a Windows cross-build (build-windows/ by default) under wine, headless, in the
# wine environment of wine-env.sh (a prefix of the build's own, one wine server for the run).
#
#   run-windows-tests.sh [build-dir] [ctest arguments...]
set -euo pipefail
build_dir=$(cd "${1:-build-windows}" && pwd)
shift || true
jobs=${JOBS:-$(nproc)}

. "$(dirname "$0")/wine-env.sh"
trap wine_stop EXIT
wine_start "$build_dir"

cd "$build_dir"
ctest --output-on-failure -j "$jobs" "$@"
