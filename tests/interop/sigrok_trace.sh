#!/usr/bin/env bash
# sigrok's JTAG decoder reads the waveform trace of the simulated board: the
# scans a script made, bit for bit, and the TAP states, once for the board
# in the process and once for the board behind the server's --trace.
# Usage: sigrok_trace.sh SERVER EXTENSION TCLSH
set -euo pipefail
. "$(dirname "$0")/lib.sh"
need_tool sigrok-cli sigrok-cli
script="$(dirname "$0")/trace_scans.tcl"
# The scans load the extension: a sanitizer build preloads its runtime into
# that tclsh alone. The checks run sigrok-cli, which must not get it.
scan() { LD_PRELOAD="${ZELTCL_TCLSH_PRELOAD:-}" ZELTCL_LIBRARY="$2" "$3" "$script" scan "${@:4}"; }
check() { "$3" "$script" check "${@:4}"; }

echo "== the board in the process"
scan "$@" "$work/virtual.expected" virtual "trace=$work/virtual.vcd" frequency=1000
check "$@" "$work/virtual.expected" "$work/virtual.vcd"

echo "== the board behind the server"
start_server "$1" --trace "$work/server.vcd" frequency=1000
scan "$@" "$work/server.expected" remote_bitbang "port=$port"
# The server writes the end of its trace as it stops.
stop_server
check "$@" "$work/server.expected" "$work/server.vcd"
