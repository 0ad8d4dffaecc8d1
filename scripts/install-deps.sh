#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when any is missing.
#   scripts/install-deps.sh          the build, the tests and the demo
#   scripts/install-deps.sh fuzz     also clang with libFuzzer, for the fuzz targets
set -euo pipefail

packages=(
    build-essential cmake pkg-config curl zip clang
    libcurl4-openssl-dev libjsoncpp-dev libsqlite3-dev zlib1g-dev libcrypto++-dev libssl-dev
    libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev
)
if [ "${1:-}" = fuzz ]; then
    packages+=(clang libclang-rt-dev)
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing missing packages: ${missing[*]}"
run_as_root=()
if [ "$(id -u)" -ne 0 ]; then
    run_as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${run_as_root[@]}" apt-get update -q
"${run_as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
