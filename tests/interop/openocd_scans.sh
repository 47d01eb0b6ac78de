#!/usr/bin/env bash
# OpenOCD, with the demo board's configuration from examples/, scans each
# device of the demo board through our server: IDCODE by instruction, a
# boundary register preloaded and read back, the BYPASS chain.
# Usage: openocd_scans.sh SERVER
set -euo pipefail
. "$(dirname "$0")/lib.sh"
need_openocd
start_server "$1"
# An irscan comes first: OpenOCD 0.12 trips over a drscan right after reset.
cat >"$work/scans.tcl" <<'TCL'
irscan vb_fpga6.tap 0x09
echo "idcode [drscan vb_fpga6.tap 32 0]"
irscan vb_io8.tap 0x06
echo "idcode [drscan vb_io8.tap 32 0]"
irscan vb_io8.tap 0x02
drscan vb_io8.tap 24 0xabcdef
echo "boundary [drscan vb_io8.tap 24 0]"
irscan vb_ctrl4.tap 0xf
echo "bypass [drscan vb_ctrl4.tap 8 0xff]"
TCL
demo_board_on_server
out=$(openocd_bounded "${adapter[@]}" -c init -c "source $work/scans.tcl") || { echo "$out"; exit 1; }
echo "$out"
# The bypass scan's bits run through all three BYPASS registers (OpenOCD
# adds the other devices' bits after the field): three captured zeros, then
# the ones shifted in.
want="idcode 26f60a25
idcode 38180a25
boundary abcdef
bypass f8"
got=$(grep -E '^(idcode|boundary|bypass) ' <<<"$out")
[ "$got" = "$want" ] || { printf 'EXPECTED:\n%s\nGOT:\n%s\n' "$want" "$got"; exit 1; }
grep -qiE 'mismatch|UNEXPECTED|Error:' <<<"$out" && { echo "OpenOCD reported a problem"; exit 1; }
exit 0
