#!/usr/bin/env bash
# The FT2232H emulator exports every libusb-1.0 function that the peers on
# this machine import: libftdi1, OpenOCD, openFPGALoader, and the libraries
# they load that use libusb themselves (a newer build links more of them).
# Usage: ftdi_emu_exports.sh EMULATOR_LIBRARY LIBFTDI1
set -euo pipefail
emulator=$1
objects=("$2")
for program in openocd openFPGALoader; do
    path=$(command -v "$program" 2>/dev/null) || continue
    objects+=("$path")
    # Libraries of the program that link libusb-1.0 themselves.
    while read -r lib; do
        readelf -d "$lib" 2>/dev/null | grep -q 'NEEDED.*\[libusb-1\.0\.so\.0\]' && objects+=("$lib")
    done < <(ldd "$path" | awk '$3 ~ /^\// {print $3}')
done
have=$(nm -D --defined-only "$emulator" | awk '{print $3}' | sort -u)
fail=0
for object in "${objects[@]}"; do
    need=$(nm -D --undefined-only "$object" | awk '$2 ~ /^libusb_/ {print $2}' | sed 's/@.*//' | sort -u)
    missing=$(comm -23 <(echo "$need") <(echo "$have"))
    if [ -n "$missing" ]; then
        echo "$object imports what the emulator lacks: $(echo $missing)"
        fail=1
    else
        echo "$object: its $(echo "$need" | wc -l) libusb functions are all there"
    fi
done
exit $fail
