#!/usr/bin/env bash
# Runs the tcltest suites in one tclsh under valgrind and fails when memory
# that our libraries allocated is lost. Tcl's own allocations that it keeps
# until exit are not counted: only loss records whose stack passes through
# libZelJtagTcl, libZelBscanTcl (their Tcl 9 builds too), libZelJtag or
# libZelUtil are.
# Usage: tools/valgrind-tcl.sh BUILD_DIR [tcltest options...]   (TCLSH: the shell, default tclsh)
set -euo pipefail
build=$(cd "$1" && pwd); shift
here=$(cd "$(dirname "$0")/.." && pwd)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# The shared test data the build was configured with.
shared=$(sed -n 's/^ZELTCL_SHARED_DIR:PATH=//p' "$build/CMakeCache.txt")
# The ftdi suite runs on the FT2232H emulator, loaded as libusb-1.0.
emulator=
[ -d "$build/ftdi-emu" ] && emulator="$build/ftdi-emu${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
LD_LIBRARY_PATH="${emulator:-${LD_LIBRARY_PATH:-}}" ZELTCL_LIBRARY="$build/libZelJtagTcl.so" ZELTCL_BUILD_DIR="$build" ZELTCL_SHARED_DIR="${shared:-$here/../shared}" ZELTCL_RBB_SERVER="$build/zeljtag-rbb-server" \
  valgrind --leak-check=full --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
    --num-callers=30 --log-file="$log" \
    "${TCLSH:-tclsh}" "$here/tests/tcl/all.tcl" -singleproc 1 "$@" | sed -n '/^all.tcl:/p;/FAILED/p;/ skip: /p'
ours='libZelJtagTcl\.so|libZelJtagSvfTcl\.so|libZelBscanTcl\.so|libtcl9zel[a-z]*[0-9.]*\.so|libZelJtag\.so|libZelUtil\.so|ftdi-emu/|\((Usb|Mpsse|Ftdi)\.cpp:'
errors=$(grep -c -E '^==[0-9]+== (Invalid|Conditional|Use of uninitialised|Mismatched|Source and destination)' "$log" || true)
# A loss record is the block from "are definitely/indirectly lost" to the next blank line.
lost=$(awk -v ours="$ours" '
  /are (definitely|indirectly) lost in loss record/ {inrec=1; rec=$0; next}
  inrec && /^==[0-9]+== *$/ {if (rec ~ ours) {print rec; n++}; inrec=0; next}
  inrec {rec = rec "\n" $0}
  END {exit 0}' "$log")
{ grep -E 'ERROR SUMMARY|definitely lost|indirectly lost' "$log" || true; } | sed 's/^==[0-9]*== /valgrind: /'
if [ "$errors" -ne 0 ] || [ -n "$lost" ]; then
  echo "valgrind found problems in our code:"
  [ -n "$lost" ] && echo "$lost"
  grep -E -A12 '^==[0-9]+== (Invalid|Conditional|Use of uninitialised|Mismatched)' "$log" | head -n 60
  exit 1
fi
echo "valgrind: no leak and no memory error from our code"
