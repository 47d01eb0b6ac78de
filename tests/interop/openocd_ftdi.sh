#!/usr/bin/env bash
# OpenOCD's own ftdi driver on the FT2232H emulator, the demo board on its
# wires: `scan_chain` finds the three IDCODEs, or `svf` replays a recording
# the extension made on the in-process board with every TDO check passing.
# Usage: openocd_ftdi.sh scan_chain EMULATOR_DIR
#        openocd_ftdi.sh svf EMULATOR_DIR EXTENSION TCLSH
set -euo pipefail
. "$(dirname "$0")/lib.sh"
need_openocd
mode=$1
emulator=$2
unset ZELJTAG_FTDI_EMU ZELJTAG_FTDI_EMU_BOARD
if [ "$mode" = scan_chain ]; then
    (
        on_emulator "$emulator"
        openocd_bounded -c "adapter driver ftdi" -c "ftdi vid_pid 0x0403 0x6010" -c "ftdi layout_init 0x0008 0x000b" \
            -c "transport select jtag" -c "adapter speed 10000" -c init -c scan_chain
    ) >"$work/out" || { cat "$work/out"; exit 1; }
    cat "$work/out"
    fail=0
    n=0
    for tap in "4 0x14c40a25" "6 0x26f60a25" "8 0x38180a25"; do
        set -- $tap
        grep -qE "^ *$n auto$n\\.tap +Y +$2 +0x00000000 +$1 " "$work/out" || { echo "MISSING: row $n, $2 IR $1"; fail=1; }
        n=$((n + 1))
    done
    grep -q "auto3.tap" "$work/out" && { echo "UNEXPECTED: a fourth TAP"; fail=1; }
    exit $fail
fi
svf="$work/record.svf"
LD_PRELOAD="${ZELTCL_TCLSH_PRELOAD:-}" ZELTCL_LIBRARY="$3" "$4" "$(dirname "$0")/record_svf.tcl" "$svf"
grep -qF 'TDO (' "$svf" || { echo "the recording checks no TDO"; exit 1; }
(
    on_emulator "$emulator"
    openocd_bounded -f "$(dirname "$0")/../../examples/openocd-demo-board-ftdi.cfg" -c init -c "svf $svf"
) >"$work/out" || { cat "$work/out"; echo "openocd failed"; exit 1; }
cat "$work/out"
grep -q "svf file programmed successfully" "$work/out" || { echo "no successful replay"; exit 1; }
grep -qi "tdo check error\|mismatch" "$work/out" && { echo "a TDO check failed"; exit 1; }
exit 0
