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

. "$top/scripts/packages.sh"
packages=("${build_packages[@]}")
[ -n "${FLASH_BUILD_TARGETS:-}" ] || packages+=("${test_packages[@]}")
install_missing "${packages[@]}"

# ccache, where it is installed, keeps the objects of earlier builds (of any clone) for the next.
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
echo "Configuring $build/"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@" >/dev/null
targets=()
[ -z "${FLASH_BUILD_TARGETS:-}" ] || read -r -a targets <<<"--target $FLASH_BUILD_TARGETS"
echo "Building $build/ (${FLASH_BUILD_TARGETS:-everything})"
NINJA_STATUS="building %f of %t: " cmake --build "$build" -j "$(nproc)" "${targets[@]}"
