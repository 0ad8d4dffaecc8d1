#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when any is missing.
#
#   install-deps.sh            the native build (make test, make demo, make bench, make sanitize)
#   install-deps.sh fuzz       in addition, clang with libFuzzer, for the fuzz targets
#   install-deps.sh windows    in addition, the Windows cross-build and its test runner
#                              (make test-windows): the mingw-w64 compiler for 64-bit Windows
#                              with POSIX threads, zlib built for it, wine to run its programs,
#                              and what scripts/build-windows-deps.sh needs to unpack, patch
#                              and build the other dependencies from Debian's sources; and
#                              the Unix locales the user-folder tests run wine in
#   install-deps.sh browser    in addition, Debian's Chromium and Node.js with npm, for the console's
#                              page tests (make test-browser)
set -euo pipefail

packages=(
    build-essential cmake pkg-config curl zip clang lintian
    libcurl4-openssl-dev libjsoncpp-dev libsqlite3-dev zlib1g-dev libcrypto++-dev libssl-dev
    libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev
)
fuzz_packages=(clang libclang-rt-dev)
# The cross-build compiles GoogleTest from the sources libgtest-dev puts in /usr/src/googletest.
windows_packages=(
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev libz-mingw-w64-dev
    wine64 dpkg-dev patch tcl perl locales
)
# Wine takes its programs' ANSI code page from the Unix locale (de_DE: 1252, pl_PL: 1250, zh_CN:
# 936) and names no file outside ASCII in a locale the machine lacks: the user-folder tests run
# in these. Generated one by one (a few seconds each), not the whole of locales-all.
windows_locales=(de_DE.UTF-8 pl_PL.UTF-8 zh_CN.UTF-8)
wanted_locales=()
browser_packages=(chromium)
# Node.js may come from elsewhere than Debian (a newer release with its own npm): only a machine
# without npm gets Debian's.
if ! command -v npm >/dev/null 2>&1; then
    browser_packages+=(nodejs npm)
fi

for group in "$@"; do
    case "$group" in
    fuzz) packages+=("${fuzz_packages[@]}") ;;
    windows)
        packages+=("${windows_packages[@]}")
        wanted_locales+=("${windows_locales[@]}")
        ;;
    browser) packages+=("${browser_packages[@]}") ;;
    *)
        echo "unknown package group '$group' (known: fuzz, windows, browser)" >&2
        exit 2
        ;;
    esac
done

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

run_as_root=()
if [ "$(id -u)" -ne 0 ]; then
    run_as_root=(sudo)
fi

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing missing packages: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    "${run_as_root[@]}" apt-get update -q
    "${run_as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# `locale -a` writes de_DE.UTF-8 as de_DE.utf8.
normalised() { tr '[:upper:]' '[:lower:]' | sed 's/\.utf-8$/.utf8/'; }
for wanted in ${wanted_locales[@]+"${wanted_locales[@]}"}; do
    if ! locale -a 2>/dev/null | normalised | grep -qxF "$(printf '%s\n' "$wanted" | normalised)"; then
        echo "Generating the locale $wanted"
        "${run_as_root[@]}" localedef -i "${wanted%%.*}" -f UTF-8 "$wanted"
    fi
done
