#!/bin/sh
# Installs the build into a scratch prefix and loads the package from there
# with a stock tclsh, as a user would after `cmake --install`.
# Usage: install_check.sh BUILD_DIR [TCLSH]
set -eu
build=$1
tclsh=${2:-tclsh}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
out=$(cd / && LD_PRELOAD="${ZELTCL_TCLSH_PRELOAD:-}" TCLLIBPATH="$prefix/lib/tcltk" "$tclsh" <<'TCL'
puts [package require zeljtagtcl]
package require zeljtag::bscan
set h [::lumenhawk::zeljtag_session create 0]
puts [lindex [::lumenhawk::zeljtag_session get_api_version] 1]
# The SVF player's package finds its module and the extension's toolkit.
puts "svf [package require zeljtag::svf]"
::lumenhawk::zeljtag_target open $h virtual 0
set f [file tempfile path]
puts $f "STATE RESET; SDR 32 TDI (0) TDO (14C40A25);"
close $f
puts "played [dict get [::zeljtag::svf::play $h $path] checked_bits] bits"
file delete $path
::lumenhawk::zeljtag_session destroy $h
puts [dict get [::zeljtag::bscan::parse_bsdl demo [lindex [::zeljtag::bscan::demo_bsdl] 1]] entity]
TCL
)
echo "$out"
[ "$(echo "$out" | head -n 1)" = "12.1" ]
# The boundary-scan package and its module came along, and the SVF player's.
[ "$(echo "$out" | tail -n 1)" = "VB_CTRL4" ]
echo "$out" | grep -qx "svf 12.1"
echo "$out" | grep -qx "played 32 bits"
# A C++ program reads a BSDL model through the installed header and library.
cat >"$prefix/model.cpp" <<'CPP'
#include <zeltcl/ZelBsdl.h>
#include <iostream>
int main(int argc, char **argv) {
    try {
        const zel::bsdl::Device d = zel::bsdl::parseFile(argv[1]);
        std::cout << d.entity << " " << d.boundaryCells.size() << " " << d.package()->pinOf("PA(7)") << "\n";
        zel::bsdl::parse("entity X is", "x.bsd");
    } catch (const zel::bsdl::ParseError &e) {
        std::cout << e.what() << "\n";
    }
    return argc < 2;
}
CPP
libdir=$(find "$prefix" -name libZelBsdl.so -printf '%h\n' | head -n 1)
${CXX:-c++} -std=c++17 -I"$prefix/include" "$prefix/model.cpp" -L"$libdir" -lZelBsdl -Wl,-rpath,"$libdir" \
    -o "$prefix/model"
here=$(cd "$(dirname "$0")/.." && pwd)
model=$(LD_PRELOAD="${ZELTCL_TCLSH_PRELOAD:-}" "$prefix/model" "$here/boards/vb_io8.bsd")
echo "$model"
[ "$model" = "VB_IO8 24 16
x.bsd:1: expected a generic, port, use, constant or attribute statement, found end of file" ]
# The server finds its libraries from bin/.
"$prefix/bin/zeljtag-rbb-server" --help | grep -q "^Usage: zeljtag-rbb-server"
