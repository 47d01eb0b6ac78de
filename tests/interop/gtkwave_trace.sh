#!/usr/bin/env bash
# GTKWave's reader takes the waveform trace whole, TAP state strings and
# all: vcd2fst reads it, and fst2vcd gives back the same changes.
# Usage: gtkwave_trace.sh EXTENSION TCLSH
set -euo pipefail
. "$(dirname "$0")/lib.sh"
need_tool vcd2fst gtkwave
need_tool fst2vcd gtkwave
script="$(dirname "$0")/trace_scans.tcl"
LD_PRELOAD="${ZELTCL_TCLSH_PRELOAD:-}" ZELTCL_LIBRARY="$1" "$2" "$script" scan "$work/expected" virtual \
    "trace=$work/trace.vcd" frequency=1000
vcd2fst "$work/trace.vcd" "$work/trace.fst" >"$work/vcd2fst.log" 2>&1 || { cat "$work/vcd2fst.log"; exit 1; }
fst2vcd "$work/trace.fst" >"$work/back.vcd" 2>"$work/fst2vcd.log" || { cat "$work/fst2vcd.log"; exit 1; }
"$2" "$script" same "$work/trace.vcd" "$work/back.vcd"
