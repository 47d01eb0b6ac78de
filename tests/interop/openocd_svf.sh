#!/usr/bin/env bash
# OpenOCD replays, against our server, an SVF file the extension recorded on
# the in-process board: detection and device scans, every TDO check passing.
# Usage: openocd_svf.sh SERVER EXTENSION TCLSH
set -euo pipefail
. "$(dirname "$0")/lib.sh"
need_openocd
start_server "$1"
svf="$work/record.svf"
# (A sanitizer build preloads its runtime into the stock tclsh alone.)
LD_PRELOAD="${ZELTCL_TCLSH_PRELOAD:-}" ZELTCL_LIBRARY="$2" "$3" "$(dirname "$0")/record_svf.tcl" "$svf"
# What the file must hold for the replay to prove anything.
for statement in 'SIR ' 'SDR ' 'HIR ' 'TDR ' 'TDO (' 'MASK (' 'RUNTEST '; do
    grep -qF "$statement" "$svf" || { echo "the recording holds no $statement"; cat "$svf"; exit 1; }
done
demo_board_on_server
out=$(openocd_bounded "${adapter[@]}" -c init -c "svf $svf") || { echo "$out"; echo "openocd failed"; exit 1; }
echo "$out"
grep -q "svf file programmed successfully" <<<"$out" || { echo "no successful replay"; exit 1; }
grep -qi "tdo check error\|mismatch" <<<"$out" && { echo "a TDO check failed"; exit 1; }
exit 0
