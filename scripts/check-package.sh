#!/usr/bin/env bash
# Builds the Debian package of a built tree and checks that it holds the four libraries with
# their sonames, the headers, the CMake package and the pkg-config files, and that it names the
# run-time packages the libraries need.
# Usage: check-package.sh <cpack> <build-dir>
set -euo pipefail

cpack=$1
build_dir=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$cpack" -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work" >/dev/null
package=$(find "$work" -maxdepth 1 -name '*.deb' | head -n 1)
[ -n "$package" ] || { echo "cpack made no package"; exit 1; }
echo "== $(basename "$package")"
dpkg -c "$package" | awk '{ if ($7 == "->") print $6, $7, $8; else print $6 }' | tee "$work/contents"

missing=0
for pattern in \
    '/libTesvion\.so\.[0-9]+ ' '/libDevaro\.so\.[0-9]+ ' '/libGlidemere\.so\.[0-9]+ ' \
    '/libCorvane\.so\.[0-9]+ ' '/libTesvion\.so ' '/libCorvane\.so\.[0-9.]+$' \
    '/include/eyehost/tesvion\.h$' '/include/eyehost/devaro\.h$' \
    '/include/eyehost/glidemere/gaze_optimize_api\.h$' '/include/eyehost/CertMgr/CertMgr\.h$' \
    '/include/eyehost/CertMgr/corvane_codes\.h$' \
    '/cmake/EyeHost/EyeHostConfig\.cmake$' '/cmake/EyeHost/EyeHostConfigVersion\.cmake$' \
    '/cmake/EyeHost/EyeHostTargets\.cmake$' \
    '/pkgconfig/tesvion\.pc$' '/pkgconfig/devaro\.pc$' '/pkgconfig/glidemere\.pc$' \
    '/pkgconfig/corvane\.pc$'; do
    if ! grep -Eq "$pattern" "$work/contents"; then
        echo "missing from the package: $pattern"
        missing=1
    fi
done
# Nothing that does not ship: the simulated tracking library, test helpers, tools.
if grep -Eq 'TRAKORA|libtest|emulator|/bin/' "$work/contents"; then
    echo "the package holds files that do not ship"
    missing=1
fi

depends=$(dpkg-deb -f "$package" Depends)
echo "Depends: $depends"
for dependency in libcurl libssl libjsoncpp 'libcrypto\+\+' libsqlite3 zlib1g; do
    if ! grep -Eq "$dependency" <<<"$depends"; then
        echo "missing dependency: $dependency"
        missing=1
    fi
done
exit "$missing"
