#!/bin/sh
# Turns a binary image into the S-record file that U-Boot's "loads" reads.
#   make-srec.sh IMAGE.bin IMAGE.srec [LOAD_ADDRESS]
# The records carry the RAM address (default 0x40200000, U-Boot's load address on QEMU's "virt"
# board), so "loads 0" (offset 0) puts the image there. objcopy ends every record with CR LF;
# the CRs are removed, so that each record ends with a single LF.
set -eu
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
    echo "usage: $0 IMAGE.bin IMAGE.srec [LOAD_ADDRESS]" >&2
    exit 2
fi
address="${3:-0x40200000}"
# objcopy names its output file, as given, in the S0 header record: write it by its bare name.
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
name="$(basename "$2")"
cp "$1" "$tmp/image.bin"
(cd "$tmp" && objcopy -I binary -O srec --change-addresses "$address" image.bin "$name")
tr -d '\r' <"$tmp/$name" >"$2"
