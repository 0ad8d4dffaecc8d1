#!/usr/bin/env bash
# Installs a built tree into a fresh prefix, checks the pack tool runs from there, and builds the
# quick-start programs of examples/ against it twice, through the CMake package
# (find_package(EyeHost)) and through pkg-config, then runs those that need no tracker and no
# network. Catches a header, target, .pc file or README snippet that no longer fits the installed
# libraries.
# Usage: check-install.sh <cmake> <c++ compiler> <build-dir> <source-dir> <libdir relative to prefix>
#                         [<compiler flags of the build>]
# The build's flags (the sanitizer builds') are passed on, so instrumented libraries get
# instrumented callers.
set -euo pipefail

cmake=$1
cxx=$2
build_dir=$3
source_dir=$4
libdir=$5
build_flags=${6:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

echo "== install into $prefix"
"$cmake" --install "$build_dir" --prefix "$prefix" >/dev/null
for file in "$libdir/libTesvion.so" "$libdir/libDevaro.so" "$libdir/libGlidemere.so" \
    "$libdir/libCorvane.so" include/eyehost/tesvion.h include/eyehost/CertMgr/corvane_codes.h \
    "$libdir/cmake/EyeHost/EyeHostConfig.cmake" "$libdir/pkgconfig/glidemere.pc" bin/piz \
    share/man/man1/piz.1.gz; do
    [ -e "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
# The pack tool runs from the installed tree; the Debian packages' own files stay out of it.
"$prefix/bin/piz" --help >/dev/null
if [ -e "$prefix/share/doc" ]; then
    echo "installed the Debian packages' documents"
    exit 1
fi

# The programs run in a folder of their own: the device module and the cloud client use the
# current directory.
run_examples() {
    local bin=$1
    local run=$work/run-$(basename "$bin")
    mkdir -p "$run"
    (
        cd "$run"
        "$bin/glidemere_smooth"
        "$bin/devaro_find_device"
        "$bin/corvane_session" "$run"
        # The host keeps its device object until the process ends (the interface has no virtual
        # destructor), which the leak checker of a sanitizer build would report.
        ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
            "$bin/tesvion_host" "$prefix/$libdir/libTesvion.so"
    )
    [ -s "$run/Corvane.log" ] || { echo "corvane_session wrote no Corvane.log"; exit 1; }
}

echo "== find_package(EyeHost)"
"$cmake" -S "$source_dir/examples" -B "$work/cmake-build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$build_flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$build_flags" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
"$cmake" --build "$work/cmake-build" -j 2 >/dev/null
run_examples "$work/cmake-build"

echo "== pkg-config"
mkdir -p "$work/pc-build"
make -s -C "$source_dir/examples" CXX="$cxx" OUT="$work/pc-build" \
    CXXFLAGS="-std=c++17 -Wall -Wextra -Wpedantic -Werror $build_flags" \
    PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
LD_LIBRARY_PATH="$prefix/$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" run_examples "$work/pc-build"

echo "== installed tree builds and runs the examples"
