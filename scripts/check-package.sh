#!/usr/bin/env bash
# Builds the Debian packages of a built tree and checks them as Debian would: one run-time package
# per library (its soname's files only, with the ldconfig trigger and no maintainer scripts),
# eyehost-dev with the headers, .so links, CMake and pkg-config files in the multiarch library
# folder, eyehost-tools with piz and its manual page; each with its copyright file and changelog,
# the run-time packages the libraries need, and nothing that does not ship. Then lintian, Debian's
# own package checker, must report no error and no warning.
# Usage: check-package.sh <cpack> <build-dir>
set -euo pipefail

cpack=$1
build_dir=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$cpack" -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work" >/dev/null
failed=0
fail() {
    echo "$*"
    failed=1
}

# package_file <name>: the .deb of one package.
package_file() {
    find "$work" -maxdepth 1 -name "$1_*.deb" | head -n 1
}

# check_package <name> <pattern>...: the package exists and lists a path matching each pattern
# (extended regular expressions on `dpkg -c` lines reduced to "path" or "path -> target").
check_package() {
    local name=$1
    shift
    local file
    file=$(package_file "$name")
    if [ -z "$file" ]; then
        fail "cpack made no package $name"
        return
    fi
    echo "== $(basename "$file")"
    dpkg -c "$file" | awk '{ if ($7 == "->") print $6, $7, $8; else print $6 }' |
        tee "$work/$name.contents"
    for pattern in "$@" "/usr/share/doc/$name/copyright$" "/usr/share/doc/$name/changelog\.Debian\.gz$" \
        "/usr/share/lintian/overrides/$name$"; do
        grep -Eq "$pattern" "$work/$name.contents" || fail "missing from $name: $pattern"
    done
    if dpkg-deb --ctrl-tarfile "$file" | tar -t | grep -Eq '(postinst|postrm|preinst|prerm)$'; then
        fail "$name has maintainer scripts"
    fi
    echo "Depends: $(dpkg-deb -f "$file" Depends)"
}

multiarch='/usr/lib/[a-z0-9_]+-linux-[a-z0-9_]+'
for library in Tesvion Devaro Glidemere Corvane; do
    name="lib${library,,}1"
    check_package "$name" "$multiarch/lib$library\.so\.1 -> lib$library\.so\.1\.0\.0$" \
        "$multiarch/lib$library\.so\.1\.0\.0$"
    if grep -Eq '/include/|\.so -> |/cmake/|/pkgconfig/|/bin/' "$work/$name.contents"; then
        fail "$name holds development files or programs"
    fi
    file=$(package_file "$name")
    [ -n "$file" ] || continue
    [ "$(dpkg-deb --info "$file" triggers 2>/dev/null)" = "activate-noawait ldconfig" ] ||
        fail "$name does not ask for the ldconfig trigger"
    dpkg-deb --info "$file" shlibs | grep -q "^lib$library 1 $name" || fail "$name has no shlibs entry"
done

check_package eyehost-dev \
    "$multiarch/libTesvion\.so -> libTesvion\.so\.1$" "$multiarch/libCorvane\.so -> libCorvane\.so\.1$" \
    '/usr/include/eyehost/tesvion\.h$' '/usr/include/eyehost/devaro\.h$' \
    '/usr/include/eyehost/glidemere/gaze_optimize_api\.h$' '/usr/include/eyehost/CertMgr/CertMgr\.h$' \
    '/usr/include/eyehost/CertMgr/corvane_codes\.h$' \
    "$multiarch/cmake/EyeHost/EyeHostConfig\.cmake$" "$multiarch/cmake/EyeHost/EyeHostConfigVersion\.cmake$" \
    "$multiarch/cmake/EyeHost/EyeHostTargets\.cmake$" \
    "$multiarch/pkgconfig/tesvion\.pc$" "$multiarch/pkgconfig/devaro\.pc$" \
    "$multiarch/pkgconfig/glidemere\.pc$" "$multiarch/pkgconfig/corvane\.pc$"
if awk '{ print $1 }' "$work/eyehost-dev.contents" | grep -Eq '\.so\.[0-9]'; then
    fail "eyehost-dev holds the shared libraries themselves"
fi
check_package eyehost-tools '^\./usr/bin/piz$' '/usr/share/man/man1/piz\.1\.gz$'

# Nothing that does not ship: the simulated tracking library, test helpers, other programs.
if cat "$work"/*.contents | grep -Eq 'TRAKORA|libtest|emulator|/bin/[^p]'; then
    fail "the packages hold files that do not ship"
fi

# The libraries' own dependencies, from dpkg-shlibdeps; the development package needs every
# library of this very build, since the CMake package imports them all.
corvane_depends=$(dpkg-deb -f "$(package_file libcorvane1)" Depends)
for dependency in libcurl libssl libjsoncpp 'libcrypto\+\+' libsqlite3 zlib1g; do
    grep -Eq "$dependency" <<<"$corvane_depends" || fail "libcorvane1 lacks the dependency $dependency"
done
version=$(dpkg-deb -f "$(package_file eyehost-dev)" Version)
dev_depends=$(dpkg-deb -f "$(package_file eyehost-dev)" Depends)
for name in libtesvion1 libdevaro1 libglidemere1 libcorvane1; do
    grep -Fq "$name (= $version)" <<<"$dev_depends" || fail "eyehost-dev does not need $name (= $version)"
done

# The changelog's newest entry is this version.
changelog_version=$(dpkg-deb --fsys-tarfile "$(package_file eyehost-dev)" |
    tar -xO ./usr/share/doc/eyehost-dev/changelog.Debian.gz | gzip -dc | sed -n '1s/^[^(]*(\([^)]*\)).*/\1/p')
[ "$changelog_version" = "$version" ] ||
    fail "the changelog's newest entry is $changelog_version, the packages are $version"

# Tags that do not apply are overridden in the packages themselves, each with its reason
# (cmake/debian/lintian-overrides, installed as /usr/share/lintian/overrides/<package>).
echo "== lintian"
lintian --fail-on error,warning --tag-display-limit 0 "$work"/*.deb ||
    fail "lintian reports errors or warnings"

exit "$failed"
