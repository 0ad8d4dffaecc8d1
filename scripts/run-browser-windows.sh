#!/usr/bin/env bash
# The console page's browser tests against the Windows console (console.exe of a cross-build,
# build-windows/ by default) under wine, in the wine environment the build's tests run in
# (wine-env.sh); headless Chromium and its driver run on the build machine, as for
# `make test-browser`. Screenshots and logs go to BUILD_DIR/console-browser.
#
#   run-browser-windows.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "${1:-build-windows}" && pwd)
console="$build_dir/tools/console/console.exe"
if [ ! -f "$console" ]; then
    echo "no $console: build the Windows console first (make test-windows)" >&2
    exit 2
fi

. "$root/scripts/wine-env.sh"
trap wine_stop EXIT
wine_start "$build_dir"

node "$root/tools/console/browser/run_tests.js" --console "$console" --wine "$wine" \
    --out "$build_dir/console-browser"
