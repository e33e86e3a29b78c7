#!/usr/bin/env bash
# Makes the Debian package in a build folder (cpack -G DEB) and checks it: its name, its file
# list, its dependencies, lintian, and the programs unpacked from it (--version, --help, and the
# simulated unit answering a --probe of the console runner).
#   scripts/check-package.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
version="$(sed -n 's/^CPACK_PACKAGE_VERSION:STRING=//p' "$build/CMakeCache.txt")"
[ -n "$version" ] || version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
arch="$(dpkg --print-architecture)"
deb="$build/flash-loader_${version}_${arch}.deb"
work="$(mktemp -d)"
sim_pid=""
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

rm -f "$deb"
(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack -G DEB"; exit 1; }
[ -f "$deb" ] || { fail "cpack made no $(basename "$deb")"; ls "$build"/*.deb; exit 1; }
echo "made $(basename "$deb") ($(du -k "$deb" | cut -f1) KiB)"

# The file list: exactly these files, nothing more.
expected="./usr/bin/flash-loader
./usr/bin/flash-loader-cli
./usr/bin/flash-unit-sim
./usr/share/applications/flash-loader.desktop
./usr/share/bash-completion/completions/flash-loader-cli
./usr/share/doc/flash-loader/changelog.gz
./usr/share/doc/flash-loader/copyright
./usr/share/doc/flash-loader/examples/LoaderDefault.ini
./usr/share/doc/flash-loader/examples/demo-config.bin
./usr/share/doc/flash-loader/examples/demo.bin
./usr/share/doc/flash-loader/examples/demo.sld
./usr/share/icons/hicolor/128x128/apps/flash-loader.png
./usr/share/icons/hicolor/256x256/apps/flash-loader.png
./usr/share/icons/hicolor/48x48/apps/flash-loader.png
./usr/share/man/man1/flash-loader-cli.1.gz
./usr/share/man/man1/flash-loader.1.gz
./usr/share/man/man1/flash-unit-sim.1.gz
./usr/share/man/man5/flash-loader-script.5.gz
./usr/share/metainfo/invalid.flash_loader.flash_loader.metainfo.xml"
actual="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)"
if [ "$actual" != "$(sort <<<"$expected")" ]; then
    fail "file list differs (< expected, > in the package):"
    diff <(sort <<<"$expected") <(printf '%s\n' "$actual") || true
else
    echo "file list: $(wc -l <<<"$actual") files as expected"
fi

depends="$(dpkg-deb -f "$deb" Depends)"
for need in fonts-liberation2 fonts-comic-neue libqt6core6 libqt6gui6 libqt6widgets6 \
    libqt6serialport6 libjpeg62-turbo libc6; do
    grep -qE "(^|, )$need( |,|$)" <<<"$depends" || fail "Depends lacks $need: $depends"
done
echo "Depends: $depends"

if command -v lintian >/dev/null; then
    if lintian --fail-on error --display-info "$deb" >"$work/lintian.log" 2>&1; then
        echo "lintian: no errors ($(grep -c '^W: ' "$work/lintian.log" || true) warnings)"
    else
        cat "$work/lintian.log"
        fail "lintian reports errors"
    fi
    # The programs are built with the distribution's hardening (fortified functions,
    # immediate binding, ...): lintian notes each one that is missing.
    if grep -q 'hardening-' "$work/lintian.log"; then
        grep 'hardening-' "$work/lintian.log"
        fail "lintian finds hardening missing"
    fi
fi

# The programs from the unpacked package.
root="$work/root"
dpkg-deb -x "$deb" "$root"
bin="$root/usr/bin"
out="$("$bin/flash-loader-cli" --version)" || fail "flash-loader-cli --version"
[[ "$out" == "Flash Loader "* ]] || fail "flash-loader-cli --version printed: $out"
"$bin/flash-loader-cli" --help | grep -q -- '--list-ports' || fail "flash-loader-cli --help"
"$bin/flash-unit-sim" --help | grep -q -- '--link' || fail "flash-unit-sim --help"
"$bin/flash-unit-sim" --link "$work/ttyUNIT" >"$work/unit.log" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do [ -e "$work/ttyUNIT" ] && break; sleep 0.1; done
probe_status=0
(cd "$work" && FLASHLOADER_COM1="$work/ttyUNIT" FLASHLOADER_COM2="$work/none" \
    "$bin/flash-loader-cli" --probe) >"$work/probe.log" 2>&1 || probe_status=$?
if [ "$probe_status" -eq 0 ]; then
    echo "unpacked flash-loader-cli --probe: $(tail -n 1 "$work/probe.log")"
else
    cat "$work/probe.log"
    fail "unpacked flash-loader-cli --probe ended with status $probe_status"
fi
# The window: its libraries resolve and it starts (still running after 3 s, offscreen).
if ldd "$bin/flash-loader" | grep -q 'not found'; then
    fail "flash-loader: $(ldd "$bin/flash-loader" | grep 'not found')"
fi
window_status=0
(cd "$work" && QT_QPA_PLATFORM=offscreen FLASHLOADER_COM1="$work/ttyUNIT" \
    FLASHLOADER_COM2="$work/none" timeout 3 "$bin/flash-loader") >"$work/window.log" 2>&1 ||
    window_status=$?
if [ "$window_status" -ne 124 ]; then
    cat "$work/window.log"
    fail "unpacked flash-loader ended with status $window_status within 3 s"
fi

[ "$failures" -eq 0 ] && echo "package checks passed" || echo "$failures package checks failed"
[ "$failures" -eq 0 ]
