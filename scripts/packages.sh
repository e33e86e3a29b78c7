# The Debian packages of the builds, in one place (sourced by scripts/bootstrap.sh and ./fuzz).
# What building the programs needs (all ./run installs):
build_packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-serialport-dev qt6-qpa-plugins
                libjpeg62-turbo-dev fonts-liberation2 fonts-comic-neue)
# What the tests need besides:
test_packages=(xvfb xauth fonts-dejavu-core clang libclang-rt-14-dev binutils qemu-system-arm
               u-boot-qemu dpkg-dev file lintian mandoc desktop-file-utils appstream
               bash-completion socat ser2net cmark man-db)
# What the fuzz build needs (clang with libFuzzer and the sanitizers' run time):
fuzz_packages=(cmake ninja-build pkg-config clang libclang-rt-14-dev qt6-base-dev
               qt6-serialport-dev libjpeg62-turbo-dev)

# Installs those of the named packages that are missing; with FLASH_NO_RECOMMENDS=1 without what
# they only recommend (./run: a third fewer packages, none of them needed to build or run).
install_missing() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    ((${#missing[@]})) || return 0
    echo "Installing packages: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq
    local options=()
    [ "${FLASH_NO_RECOMMENDS:-0}" != 1 ] || options+=(--no-install-recommends)
    "${sudo[@]}" apt-get install -y -qq "${options[@]}" "${missing[@]}" >/dev/null
}
