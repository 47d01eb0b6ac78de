#!/usr/bin/env bash
# Makes sure the build's tools and libraries are present. As root it
# installs what is missing with apt-get; otherwise it prints the command.
# Usage: tools/ensure-deps.sh [extra Debian packages...]
# ZELTCL_TCL=9.0 asks for Tcl 9.0 instead of 8.6 (a path to a tclConfig.sh:
# that Tcl is someone else's to install).
set -euo pipefail

need=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_file() { [ -e "$1" ]; }

have_cmd cmake || need+=(cmake)
have_cmd g++ || need+=(g++)
have_cmd make || need+=(make)
case "${ZELTCL_TCL:-}" in
  9.0)
    have_cmd tclsh9.0 || need+=(tcl9.0)
    have_file /usr/include/tcl9.0/tcl.h || need+=(tcl9.0-dev)
    ;;
  '' | 8.6)
    have_cmd tclsh8.6 || need+=(tcl)
    have_file /usr/include/tcl8.6/tcl.h || need+=(tcl-dev)
    ;;
esac
have_file /usr/include/gtest/gtest.h || need+=(libgtest-dev)
have_file /usr/include/benchmark/benchmark.h || need+=(libbenchmark-dev)
# The ftdi cable kind; without it the kind is left out of the build.
have_file /usr/include/libftdi1/ftdi.h || need+=(libftdi1-dev)
for extra in "$@"; do
  dpkg -s "$extra" >/dev/null 2>&1 || need+=("$extra")
done
# Wanted, not needed: the interoperability tests skip without openocd or
# openFPGALoader, the trace tests without sigrok-cli and GTKWave's vcd2fst,
# the test that holds the default ports without ip, the thread tests without
# the Thread package.
optional=()
have_cmd openocd || optional+=(openocd)
have_cmd openFPGALoader || optional+=(openfpgaloader)
have_cmd sigrok-cli || optional+=(sigrok-cli)
have_cmd vcd2fst || optional+=(gtkwave)
have_cmd ip || optional+=(iproute2)
# tclsh reading a script from its input exits 0 after an error: say the exit.
have_tcl_thread() { have_cmd tclsh && echo 'exit [catch {package require Thread}]' | tclsh >/dev/null 2>&1; }
have_tcl_thread || optional+=(tcl-thread)

root=0
[ "$(id -u)" -eq 0 ] && have_cmd apt-get && root=1
if [ $root -eq 1 ]; then
  need+=("${optional[@]}")
elif [ ${#optional[@]} -gt 0 ]; then
  echo "Not installed: ${optional[*]} (the tests that need them will be skipped)" >&2
fi

[ ${#need[@]} -eq 0 ] && exit 0

if [ $root -eq 1 ]; then
  echo "Installing: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}"
else
  echo "Missing packages: ${need[*]}" >&2
  echo "Install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${need[*]}" >&2
  exit 1
fi
