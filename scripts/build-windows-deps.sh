#!/usr/bin/env bash
# Builds Corvane's dependencies for 64-bit Windows from Debian's source packages, as static
# libraries, with the repository's mingw-w64 toolchain; prints the prefix that holds them as the
# only line on standard output (everything else goes to standard error).
#
#   build-windows-deps.sh
#
# Debian packages none of them for mingw (only zlib, which the build takes from
# libz-mingw-w64-dev), but its source packages are at hand once a deb-src entry mirrors the deb
# entries of the Debian archive; the script adds one when there is none. It takes the newest
# source version the archive offers (security updates replace old ones) and, should a version's
# files be missing from the archive, the next older one; it prints and records (VERSIONS in the
# prefix) what it built:
#
#   sqlite3       the amalgamation, generated from the sources and compiled as one unit
#   libjsoncpp    its CMake build
#   libcrypto++   only the units the client uses: Base64, hex, HMAC, SHA-2 and the filters
#   openssl       libcrypto and libssl, without the legacy, unused ciphers and protocols
#   curl          HTTP and HTTPS only, on that OpenSSL
#   cpp-httplib   the single header (the cloud service emulator of the tests)
#
# Debian's own patches are applied, security fixes included, except curl's two that rename the
# library for its GnuTLS and NSS flavours.
#
# The prefix is cached outside the clone, under ${XDG_CACHE_HOME:-~/.cache}/eyehost/windows-deps/,
# in a folder named after a hash of the newest version the archive offers of each package, the
# compilers and the recipe (its version below, and the extra source file): a later run with the
# same inputs takes it as it is, without a download; anything else builds a new one. Older
# versions coming and going in the package lists leave the key alone. Builds run with $JOBS jobs
# (default: the number of processors).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
triple=x86_64-w64-mingw32
toolchain="$repo/cmake/mingw-w64-x86_64.cmake"
cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/eyehost/windows-deps"

# Source packages in build order: OpenSSL before curl.
packages=(sqlite3 libjsoncpp libcrypto++ openssl curl cpp-httplib)

say() { echo "== $*" >&2; }

run_as_root=()
if [ "$(id -u)" -ne 0 ]; then
    run_as_root=(sudo)
fi

# --- The deb-src entry --------------------------------------------------------------------------

sources_have_deb_src() {
    grep -qsE '^[[:space:]]*Types:.*deb-src' /etc/apt/sources.list.d/*.sources && return 0
    grep -qsE '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list
}

# deb-src twins of the deb entries that point at the Debian archive: same archive, suites,
# components and keys. The deb822 stanzas of *.sources files, then the one-line entries.
deb_src_stanzas() {
    local file
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        awk 'BEGIN { RS = ""; ORS = "\n\n" }
             /Types:[ \t]*([^\n]*[ \t])?deb([ \t]|\n|$)/ && /URIs:[^\n]*\/debian(-security)?/ {
                 gsub(/Types:[^\n]*/, "Types: deb-src"); print
             }' "$file"
    done
}
deb_src_lines() {
    local file
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] || continue
        sed -nE 's/^[[:space:]]*deb[[:space:]]+(.*\/debian(-security)?\/?[[:space:]].*)$/deb-src \1/p' "$file"
    done
}

ensure_deb_src() {
    if sources_have_deb_src; then
        return
    fi
    local stanzas lines
    stanzas=$(deb_src_stanzas)
    lines=$(deb_src_lines)
    if [ -z "$stanzas$lines" ]; then
        echo "no Debian archive among the apt sources to mirror with a deb-src entry" >&2
        exit 2
    fi
    say "adding a deb-src entry for Debian's source packages"
    if [ -n "$stanzas" ]; then
        printf '%s\n' "$stanzas" |
            "${run_as_root[@]}" tee /etc/apt/sources.list.d/eyehost-deb-src.sources >/dev/null
    fi
    if [ -n "$lines" ]; then
        printf '%s\n' "$lines" |
            "${run_as_root[@]}" tee /etc/apt/sources.list.d/eyehost-deb-src.list >/dev/null
    fi
    "${run_as_root[@]}" apt-get update -q >&2
}

# The versions of a source package the archive offers, newest first.
offered_versions() {
    apt-cache showsrc --only-source "$1" 2>/dev/null | awk '/^Version:/ { print $2 }' |
        sort -u | sort -r -V
}

# --- Which sources, and the cache key -----------------------------------------------------------

ensure_deb_src
declare -A offered
for package in "${packages[@]}"; do
    offered[$package]=$(offered_versions "$package")
    if [ -z "${offered[$package]}" ]; then
        say "the archive offers no sources of $package; updating the package lists"
        "${run_as_root[@]}" apt-get update -q >&2
        offered[$package]=$(offered_versions "$package")
    fi
    if [ -z "${offered[$package]}" ]; then
        echo "no source package $package in the archive" >&2
        exit 2
    fi
done

# The compilers, binutils, system headers and zlib of the target, as Debian versions them.
toolchain_versions() {
    dpkg-query -W -f='${Package} ${Version}\n' gcc-mingw-w64-x86-64-posix \
        g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev libz-mingw-w64-dev
}

# Raise whenever what is built, or how, changes: configure options, units, flags, patches.
recipe=1

key=$(
    echo "recipe $recipe"
    for package in "${packages[@]}"; do echo "$package $(head -n 1 <<<"${offered[$package]}")"; done
    toolchain_versions
    sha256sum "$toolchain" "$repo/scripts/windows-deps/"* | cut -d' ' -f1
)
key=$(printf '%s' "$key" | sha256sum | cut -c1-16)
prefix="$cache_root/$key"

mkdir -p "$cache_root"
exec 9>"$cache_root/.lock-$key"
flock 9  # one build of a prefix at a time; a second run waits, then finds it ready

if [ -f "$prefix/VERSIONS" ]; then
    say "Windows dependencies from the cache: $prefix"
    sed 's/^/   /' "$prefix/VERSIONS" >&2
    echo "$prefix"
    exit 0
fi

# Built in place (the CMake and pkg-config files name the prefix), finished when VERSIONS exists.
rm -rf "$prefix"
work="$cache_root/work-$key"
rm -rf "$work"
mkdir -p "$prefix/include" "$prefix/lib/pkgconfig" "$work"
trap 'rm -rf "$work"' EXIT
started=$(date +%s)
declare -A built

# --- Sources ------------------------------------------------------------------------------------

# Downloads and unpacks the newest offered version that the archive can deliver whole, applies
# Debian's patches but those named in the remaining arguments; sets $source to the tree.
fetch() {
    local package=$1
    shift
    local version dir
    for version in ${offered[$package]}; do
        dir="$work/download/$package"
        rm -rf "$dir"
        mkdir -p "$dir"
        if (cd "$dir" && apt-get source -q -o APT::Sandbox::User=root --download-only \
            "$package=$version" >/dev/null 2>&1); then
            built[$package]=$version
            break
        fi
        say "$package $version: not in the archive after all, trying an older version"
        version=
    done
    if [ -z "${built[$package]:-}" ]; then
        echo "could not download any version of $package (${offered[$package]//$'\n'/ })" >&2
        exit 2
    fi
    # apt checked every file against the archive's signed index; dpkg-source's own signature
    # check of the .dsc would need the maintainers' keyring and only warns without it.
    (cd "$dir" && dpkg-source -q -x --skip-patches ./*.dsc tree >/dev/null 2>"$dir/unpack.log") ||
        { cat "$dir/unpack.log" >&2; exit 1; }
    source="$dir/tree"
    local series="$source/debian/patches/series" patch
    if [ -f "$series" ]; then
        while read -r patch _; do
            case "$patch" in "" | \#*) continue ;; esac
            if printf '%s\n' "$@" | grep -qxF "$patch"; then
                continue
            fi
            patch -s -p1 -d "$source" <"$source/debian/patches/$patch"
        done <"$series"
    fi
    say "$package ${built[$package]}"
}

cmake_cross() {
    # EYEHOST_WINE64 set: no try_run of the dependencies' configure checks goes through wine.
    # EYEHOST_WINDOWS_DEPS: the toolchain file looks into the prefix for what is built before.
    cmake -S "$1" -B "$1/build-windows" -G "Unix Makefiles" \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DEYEHOST_WINE64=OFF \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DEYEHOST_WINDOWS_DEPS="$prefix" \
        -DBUILD_SHARED_LIBS=OFF "${@:2}" >"$1/configure.log" 2>&1 ||
        { tail -n 40 "$1/configure.log" >&2; exit 1; }
    cmake --build "$1/build-windows" -j "$jobs" >"$1/build.log" 2>&1 ||
        { tail -n 40 "$1/build.log" >&2; exit 1; }
    cmake --install "$1/build-windows" >/dev/null
}

# --- The builds ---------------------------------------------------------------------------------

build_sqlite() {
    fetch sqlite3
    # The amalgamation is generated on the build machine (tclsh), then compiled for the target.
    (cd "$source" && ./configure --disable-tcl --disable-readline >/dev/null 2>&1 &&
        make sqlite3.c >/dev/null 2>&1) || { echo "generating the SQLite amalgamation failed" >&2; exit 1; }
    # The client never loads extensions.
    "$triple-gcc-posix" -O2 -DNDEBUG -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION \
        -c "$source/sqlite3.c" -o "$source/sqlite3.o"
    "$triple-ar" rcs "$prefix/lib/libsqlite3.a" "$source/sqlite3.o"
    cp "$source/sqlite3.h" "$source/sqlite3ext.h" "$prefix/include/"
}

build_jsoncpp() {
    fetch libjsoncpp
    cmake_cross "$source" -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF \
        -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF \
        -DJSONCPP_WITH_EXAMPLE=OFF -DJSONCPP_WITH_PKGCONFIG_SUPPORT=ON \
        -DJSONCPP_WITH_CMAKE_PACKAGE=ON
}

# The client uses Base64, hex, HMAC-SHA256 and the filters. The full library's dll.cpp makes the
# explicit template instantiations of everything, public-key schemes included, which would bring
# the big-number, ECC, RSA and AES units along; the subset gets its own instantiation unit.
cryptopp_units=(cryptlib cpu misc allocate filters fips140 queue mqueue algparam basecode base64
    hex hmac sha iterhash simple sha_simd)
# Portable C++ only: nothing the client hashes is large enough for the vector units to matter.
cryptopp_flags=(-DCRYPTOPP_DISABLE_ASM)

build_cryptopp() {
    fetch libcrypto++
    cp "$repo/scripts/windows-deps/cryptopp_instantiations.cpp" "$source/"
    local objects=() unit
    for unit in "${cryptopp_units[@]}" cryptopp_instantiations; do
        objects+=("$source/$unit.o")
    done
    # One make rule per unit, so the units compile $jobs at a time.
    {
        echo "all: ${objects[*]}"
        echo "%.o: %.cpp"
        echo "	$triple-g++-posix -std=c++17 -O2 -DNDEBUG ${cryptopp_flags[*]} -I$source -c \$< -o \$@"
    } >"$source/subset.mk"
    make -s -j "$jobs" -C "$source" -f subset.mk >&2
    "$triple-ar" rcs "$prefix/lib/libcryptopp.a" "${objects[@]}"
    mkdir -p "$prefix/include/cryptopp"
    cp "$source"/*.h "$prefix/include/cryptopp/"
    cat >"$prefix/lib/pkgconfig/libcrypto++.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: Crypto++
Description: Crypto++ subset (Base64, hex, HMAC, SHA-2, filters), static, for Windows
Version: ${built[libcrypto++]}
Cflags: -I\${includedir} ${cryptopp_flags[*]}
Libs: -L\${libdir} -lcryptopp
EOF
}

build_openssl() {
    fetch openssl
    # Only what TLS 1.2/1.3 clients and the emulator's certificate authority use; no engines or
    # loadable modules (a static library loads nothing at run time), no apps, tests or manuals.
    (cd "$source" && ./Configure mingw64 --cross-compile-prefix="$triple-" \
        --prefix="$prefix" --libdir=lib --openssldir="C:/Program Files/Common Files/SSL" \
        no-shared no-module no-dso no-engine no-tests no-legacy no-comp no-ssl3 no-dtls no-srp \
        no-idea no-mdc2 no-rc5 no-camellia no-aria no-seed no-sm2 no-sm3 no-sm4 no-whirlpool \
        no-gost >"$source/configure.log" 2>&1) || { tail -n 40 "$source/configure.log" >&2; exit 1; }
    make -s -C "$source" -j "$jobs" build_libs >"$source/build.log" 2>&1 ||
        { tail -n 40 "$source/build.log" >&2; exit 1; }
    make -s -C "$source" install_dev >/dev/null 2>&1
}

build_curl() {
    # Debian builds its GnuTLS and NSS flavours with two patches that rename the library.
    fetch curl 90_gnutls.patch 99_nss.patch
    cmake_cross "$source" -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
        -DHTTP_ONLY=ON -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF -DCURL_USE_LIBSSH2=OFF \
        -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
        -DCURL_DISABLE_NTLM=ON -DENABLE_UNIX_SOCKETS=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
        -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=ON
}

build_httplib() {
    fetch cpp-httplib
    cp "$source/httplib.h" "$prefix/include/"
}

build_sqlite
build_jsoncpp
build_cryptopp
build_openssl
build_curl
build_httplib

for package in "${packages[@]}"; do
    echo "$package ${built[$package]}"
done >"$prefix/VERSIONS.part"
toolchain_versions >>"$prefix/VERSIONS.part"
mv "$prefix/VERSIONS.part" "$prefix/VERSIONS"
say "Windows dependencies built in $(($(date +%s) - started)) s: $prefix ($(du -sh "$prefix" | cut -f1))"
sed 's/^/   /' "$prefix/VERSIONS" >&2
echo "$prefix"
