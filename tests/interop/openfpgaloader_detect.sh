#!/usr/bin/env bash
# openFPGALoader as an XVC client detects the boards our XVC server serves:
# each device's IDCODE and IR length, in chain order. It knows only the
# parts on its own list, so the boards hold parts it knows: an Artix-7 35T's
# IDCODE, and the XC7Z010 BSDL file beside the project (skipped without it;
# with CI=true a skip fails).
# Usage: openfpgaloader_detect.sh XVC-SERVER SHARED-DIR
set -euo pipefail
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/../skip.sh"
server=$1
zynq=${2:-}/bsdl/files/XC7Z010_CLG400.bsdl

command -v openFPGALoader >/dev/null 2>&1 || skip "openFPGALoader is not installed (Debian openfpgaloader)"

fail=0
# detect WANTED-LINES BOARD-OPTION...: the lines ("idcode 0x... irlength N"
# per device) that openFPGALoader must print for the board.
detect() {
    local wanted=$1
    shift
    start_server "$server" "$@"
    local out
    out=$(timeout 60 openFPGALoader -c xvc-client --ip 127.0.0.1 --port "$port" --detect 2>&1) || {
        echo "openFPGALoader failed on the board $*:"
        echo "$out"
        fail=1
    }
    stop_server
    echo "$out"
    # Its report, one "idcode ... irlength N" line a device.
    local got
    got=$(awk '/idcode/ { id = $2 } /irlength/ { print "idcode " id " irlength " $2 }' <<<"$out")
    if [ "$got" != "$wanted" ]; then
        echo "board $*: wanted"
        echo "$wanted"
        echo "got"
        echo "$got"
        fail=1
    fi
}

detect "idcode 0x362d093 irlength 6" device=0x0362D093:6
if [ -f "$zynq" ]; then
    # Our device 0 is nearest TDO; openFPGALoader lists from the TDI end.
    detect "idcode 0x362d093 irlength 6
idcode 0x3722093 irlength 6" "bsdl=$zynq" device=0x0362D093:6
    [ $fail -eq 0 ] || exit 1
    exit 0
fi
[ $fail -eq 0 ] || exit 1
skip "the XC7Z010 BSDL file of the shared test data ($zynq)"
