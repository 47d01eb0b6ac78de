#!/bin/sh
# Installs a Tcl 8.6 build and a Tcl 9 build into one prefix, and checks
# that each tclsh finds its own module there through `package require`.
# Usage: side_by_side_check.sh BUILD_8.6 BUILD_9
set -eu
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failures=0
for build in "$1" "$2"; do
    cmake --install "$build" --prefix "$prefix" >/dev/null
done
check() { # check BUILD MODULE: the build's tclsh loads MODULE from the prefix
    out=$(cd / && TCLLIBPATH="$prefix/lib/tcltk" "$1/tclsh" <<'TCL'
puts [package require zeljtagtcl]
puts [file tail [lindex [info loaded] 0 0]]
set h [::lumenhawk::zeljtag_session create 0]
::lumenhawk::zeljtag_session destroy $h
puts [package require zeljtag::bscan]
TCL
    ) || true
    want=$(printf '12.1\n%s\n1.0' "$2")
    if [ "$out" = "$want" ]; then
        echo "side by side: $("$1/tclsh" <<'TCL'
puts "Tcl [info patchlevel]"
TCL
) loads $2"
    else
        echo "side by side: $1/tclsh gave:"; echo "$out"; echo "instead of:"; echo "$want"
        failures=$((failures + 1))
    fi
}
check "$1" libZelJtagTcl.so
check "$2" libtcl9zeljtagtcl12.1.so
ls "$prefix"/lib/tcltk/zeljtagtcl12.1/
[ "$failures" -eq 0 ]
