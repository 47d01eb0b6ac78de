#!/usr/bin/env bash
# A RISC-V debug TAP between two standard ones (its IR captures nothing, its
# BYPASS captures the last bit updated into it), served by our server:
# after clients leave a 1 in its BYPASS, our open and autodetect_chain 0
# still find the chain, warn of the quirk, and find what OpenOCD finds.
# Usage: openocd_quirky_chain.sh SERVER EXTENSION TCLSH
set -euo pipefail
. "$(dirname "$0")/lib.sh"
need_openocd
start_server "$1" device=0x14C40A25:4 device=0xDEADBEEF:5:capture=hold:bypass=sticky device=0x38180A25:8
client() {
    # (A sanitizer build preloads its runtime into the stock tclsh alone.)
    LD_PRELOAD="${ZELTCL_TCLSH_PRELOAD:-}" ZELTCL_LIBRARY="$2" timeout 60 "$3" \
        "$(dirname "$0")/quirky_chain.tcl" "$port" 2>&1
}
want="0x14C40A25 4, 0xDEADBEEF 5, 0x38180A25 8"
sticky="warning: device 1 (0xDEADBEEF): its BYPASS register captures the bit last updated into it, not 0"
fail=0
check_client() { # OUTPUT WHEN
    echo "$1"
    for line in "open: $want" "detect: $want" "$sticky"; do
        grep -qxF "$line" <<<"$1" || { echo "MISSING ($2): $line"; fail=1; }
    done
}
first=$(client "$@") || { echo "$first"; exit 1; }   # a fresh board; leaves 1s behind
check_client "$first" "fresh board"
second=$(client "$@") || { echo "$second"; exit 1; } # finds those 1s
check_client "$second" "after a 1 was left in BYPASS"
adapter_on_server
out=$(openocd_bounded "${adapter[@]}" -c init -c scan_chain) || { echo "$out"; exit 1; }
echo "$out"
theirs=$(sed -n 's/.*AUTO auto[0-9]*\.tap - use "jtag newtap auto[0-9]* tap -irlen \([0-9]*\) -expected-id 0x\([0-9a-f]*\)".*/\2 \1/p' \
    <<<"$out" | while read -r id irlen; do printf '0x%s %s\n' "${id^^}" "$irlen"; done | paste -sd, | sed 's/,/, /g')
[ "$theirs" = "$want" ] || { echo "OpenOCD found: $theirs"; echo "expected:      $want"; fail=1; }
third=$(client "$@") || { echo "$third"; exit 1; }   # after OpenOCD
check_client "$third" "after OpenOCD"
exit $fail
