#!/usr/bin/env bash
# Runs the tests of a Windows cross-build (build-windows/ by default) under wine, headless:
# no display, wine's own messages off, a wine prefix of the build's own (created once, on first
# use, which takes a while; its messages are kept in wineboot.log beside it and shown if it fails).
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
export WINEDEBUG=-all
# No Mono or Gecko: the tests need neither, and offering to install them would wait for a user.
export WINEDLLOVERRIDES="mscoree,mshtml="

# Runs wine's first-start set-up in $WINEPREFIX, its messages kept in $1. wine's exit status
# alone does not say the set-up is complete: the wine server writes the registry files as it
# exits, so the prefix is ready once system.reg is there.
create_prefix() {
    local log=$1
    "$wine" wineboot --init </dev/null >"$log" 2>&1 || return 1
    "$wineserver" --wait >>"$log" 2>&1 || true
    local waited=0
    until [ -f "$WINEPREFIX/system.reg" ]; do
        [ "$waited" -lt 60 ] || return 1
        sleep 1
        waited=$((waited + 1))
    done
}

show_failure() {
    echo "== wine could not set up the prefix $WINEPREFIX (running as $(id -un), uid $(id -u);" \
        "$(dirname "$WINEPREFIX") owned by uid $(stat -c %u "$(dirname "$WINEPREFIX")")); it said:" >&2
    tail -n 40 "$1" >&2
}

# The prefix lives in the build folder, so it is set up once per build. wine refuses to set up a
# prefix in a folder its user does not own, and a clone may sit on a file system that reports
# another owner: then a private temporary prefix serves this run instead.
export WINEPREFIX="$build_dir/wineprefix"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "== creating the wine prefix $WINEPREFIX"
    start=$(date +%s)
    if ! create_prefix "$build_dir/wineboot.log"; then
        show_failure "$build_dir/wineboot.log"
        "$wineserver" --kill >/dev/null 2>&1 || true
        private=$(mktemp -d "${TMPDIR:-/tmp}/eyehost-wine.XXXXXX")
        trap 'rm -rf "$private"' EXIT
        export WINEPREFIX="$private/prefix"
        echo "== creating a private wine prefix $WINEPREFIX instead"
        if ! create_prefix "$private/wineboot.log"; then
            show_failure "$private/wineboot.log"
            exit 1
        fi
    fi
    echo "== wine prefix ready in $(($(date +%s) - start)) s"
fi

# One wine server for the whole run, instead of one started and stopped per test program, and
# wine's background services started once before the tests. A service inherits the standard
# output of the program that starts it: started by a test, it would hold that test's output pipe
# open, and CTest would wait for the pipe to close until the test timed out.
"$wineserver" --persistent </dev/null >/dev/null 2>&1
trap '"$wineserver" --kill >/dev/null 2>&1 || true; [ -z "${private:-}" ] || rm -rf "$private"' EXIT
"$wine" cmd /c exit </dev/null >/dev/null 2>&1

cd "$build_dir"
ctest --output-on-failure -j "$jobs" "$@"
