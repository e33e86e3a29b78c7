#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (only those missing), then
# configures and builds into the given directory, saying which stage it is in.
#   scripts/bootstrap.sh BUILD_DIR [extra cmake arguments...]
#   FLASH_BUILD_TARGETS="a b" scripts/bootstrap.sh ...   builds only those targets (default: all)
#   and installs only what building them needs (default: also what the tests need)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="$1"
shift

# What building the programs needs (all ./run installs), then what the tests need besides.
packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-serialport-dev qt6-qpa-plugins
          libjpeg62-turbo-dev fonts-liberation2 fonts-comic-neue)
test_packages=(xvfb xauth fonts-dejavu-core clang libclang-rt-14-dev binutils qemu-system-arm
               u-boot-qemu dpkg-dev file lintian mandoc desktop-file-utils appstream)
[ -n "${FLASH_BUILD_TARGETS:-}" ] || packages+=("${test_packages[@]}")
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "Installing packages: ${missing[*]}"
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi

echo "Configuring $build/"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
targets=()
[ -z "${FLASH_BUILD_TARGETS:-}" ] || read -r -a targets <<<"--target $FLASH_BUILD_TARGETS"
echo "Building $build/ (${FLASH_BUILD_TARGETS:-everything})"
NINJA_STATUS="building %f of %t: " cmake --build "$build" -j "$(nproc)" "${targets[@]}"
