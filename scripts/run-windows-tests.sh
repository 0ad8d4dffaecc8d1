#!/usr/bin/env bash
# Runs the tests of a Windows cross-build (build-windows/ by default) under wine, headless:
# no display, wine's own messages off, a wine prefix of the build's own (created once, on first
# use, which takes a while).
#
#   run-windows-tests.sh [build-dir] [ctest arguments...]
set -euo pipefail
build_dir=$(cd "${1:-build-windows}" && pwd)
shift || true
jobs=${JOBS:-$(nproc)}

wine=$(command -v wine64 || true)
if [ -z "$wine" ] && [ -x /usr/lib/wine/wine64 ]; then
    wine=/usr/lib/wine/wine64
fi
if [ -z "$wine" ]; then
    echo "wine64 not found: run scripts/install-deps.sh windows" >&2
    exit 2
fi
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$build_dir/wineprefix"
export WINEDEBUG=-all
# No Mono or Gecko: the tests need neither, and offering to install them would wait for a user.
export WINEDLLOVERRIDES="mscoree,mshtml="

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "== creating the wine prefix $WINEPREFIX"
    start=$(date +%s)
    "$wine" wineboot --init </dev/null >/dev/null 2>&1
    "$wineserver" --wait
    echo "== wine prefix ready in $(($(date +%s) - start)) s"
fi

# One wine server for the whole run, instead of one started and stopped per test program, and
# wine's background services started once before the tests. A service inherits the standard
# output of the program that starts it: started by a test, it would hold that test's output pipe
# open, and CTest would wait for the pipe to close until the test timed out.
"$wineserver" --persistent </dev/null >/dev/null 2>&1
trap '"$wineserver" --kill >/dev/null 2>&1 || true' EXIT
"$wine" cmd /c exit </dev/null >/dev/null 2>&1

cd "$build_dir"
ctest --output-on-failure -j "$jobs" "$@"
