#!/usr/bin/env bash
# openFPGALoader (through libftdi1) on the FT2232H emulator serving two
# parts it knows: `--detect` lists both (it numbers them from the TDI end).
# Usage: openfpgaloader_ftdi_detect.sh EMULATOR_DIR
set -euo pipefail
. "$(dirname "$0")/lib.sh"
need_tool openFPGALoader openfpgaloader
unset ZELJTAG_FTDI_EMU
export ZELJTAG_FTDI_EMU_BOARD="device=0x0362D093:6 device=0x13722093:6"
(
    on_emulator "$1"
    timeout 60 openFPGALoader -c ft2232 --detect 2>&1
) >"$work/out" || { cat "$work/out"; echo "openFPGALoader failed"; exit 1; }
cat "$work/out"
# Each part's lines: its index, IDCODE (the version nibble left out) and the
# model it was known as.
listed=$(tr -d '\t' <"$work/out" | grep -aE '^(index|idcode|model)' | tr -s ' ' | tr '\n' ' ')
want="index 0: idcode 0x3722093 model xc7z010 index 1: idcode 0x362d093 model xc7a35 "
[ "$listed" = "$want" ] || { echo "listed: $listed"; echo "wanted: $want"; exit 1; }
