#!/usr/bin/env bash
# OpenOCD autoprobes the demo board through our server: three TAPs with
# their IDCODEs and IR lengths, device 0 (nearest TDO) first.
# Usage: openocd_autoprobe.sh SERVER
set -euo pipefail
. "$(dirname "$0")/lib.sh"
need_openocd
start_server "$1"
adapter_on_server
out=$(openocd_bounded "${adapter[@]}" -c init -c scan_chain) || { echo "$out"; exit 1; }
echo "$out"
fail=0
n=0
for tap in "4 0x14c40a25" "6 0x26f60a25" "8 0x38180a25"; do
    set -- $tap
    want="AUTO auto$n.tap - use \"jtag newtap auto$n tap -irlen $1 -expected-id $2\""
    grep -qF "$want" <<<"$out" || { echo "MISSING: $want"; fail=1; }
    grep -qF "auto$n.tap tap/device found: $2" <<<"$out" || { echo "MISSING: auto$n.tap found $2"; fail=1; }
    n=$((n + 1))
done
grep -q "auto3.tap" <<<"$out" && { echo "UNEXPECTED: a fourth TAP"; fail=1; }
exit $fail
