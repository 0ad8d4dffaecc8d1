# The wine environment the Windows build's programs run in, for the scripts that run them
# (run-windows-tests.sh, run-browser-windows.sh). Sourced, then:
#
#   wine_start BUILD_DIR   # finds wine64, sets up the prefix, starts the wine server and services
#   trap wine_stop EXIT    # stops the wine server, removes a private prefix
#
# Headless: no display, wine's own messages off, a wine prefix of the build's own (created once,
# on first use, which takes a while; its messages are kept in wineboot.log beside it and shown if
# it fails). After wine_start, $wine is the wine64 loader and WINEPREFIX, WINEDEBUG and
# WINEDLLOVERRIDES are exported for every program started from the caller.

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
wine_private=

unset DISPLAY WAYLAND_DISPLAY
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and offering to install them would wait for a user.
export WINEDLLOVERRIDES="mscoree,mshtml="

# Runs wine's first-start set-up in $WINEPREFIX, its messages kept in $1. wine's exit status
# alone does not say the set-up is complete: the wine server writes the registry files as it
# exits, so the prefix is ready once system.reg is there.
wine_create_prefix() {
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

wine_show_failure() {
    echo "== wine could not set up the prefix $WINEPREFIX (running as $(id -un), uid $(id -u);" \
        "$(dirname "$WINEPREFIX") owned by uid $(stat -c %u "$(dirname "$WINEPREFIX")")); it said:" >&2
    tail -n 40 "$1" >&2
}

wine_stop() {
    "$wineserver" --kill >/dev/null 2>&1 || true
    [ -z "$wine_private" ] || rm -rf "$wine_private"
}

wine_start() {
    local build_dir=$1
    # The prefix lives in the build folder, so it is set up once per build. wine refuses to set up
    # a prefix in a folder its user does not own, and a clone may sit on a file system that
    # reports another owner: then a private temporary prefix serves this run instead.
    export WINEPREFIX="$build_dir/wineprefix"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "== creating the wine prefix $WINEPREFIX"
        local start
        start=$(date +%s)
        if ! wine_create_prefix "$build_dir/wineboot.log"; then
            wine_show_failure "$build_dir/wineboot.log"
            "$wineserver" --kill >/dev/null 2>&1 || true
            wine_private=$(mktemp -d "${TMPDIR:-/tmp}/eyehost-wine.XXXXXX")
            export WINEPREFIX="$wine_private/prefix"
            echo "== creating a private wine prefix $WINEPREFIX instead"
            if ! wine_create_prefix "$wine_private/wineboot.log"; then
                wine_show_failure "$wine_private/wineboot.log"
                rm -rf "$wine_private"
                exit 1
            fi
        fi
        echo "== wine prefix ready in $(($(date +%s) - start)) s"
    fi

    # One wine server for the whole run, instead of one started and stopped per program, and
    # wine's background services started once before the programs. A service inherits the
    # standard output of the program that starts it: started by a test, it would hold that test's
    # output pipe open, and whoever waits for the pipe to close would wait until its time ran out.
    "$wineserver" --persistent </dev/null >/dev/null 2>&1
    "$wine" cmd /c exit </dev/null >/dev/null 2>&1
}
