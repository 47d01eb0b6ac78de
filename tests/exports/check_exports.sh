#!/bin/sh
# The dynamic symbols that a shared object defines, demangled, must be exactly
# the expected list: the documented interface and nothing of the internals.
# Usage: check_exports.sh LIBRARY EXPECTED_LIST [TCL_SIZE_TYPE]
# Tcl_Size in the list stands for TCL_SIZE_TYPE as c++filt shows it (default int).
set -eu
lib=$1
expected=$2
size_type=${3:-int}
actual=$(nm -D --defined-only "$lib" | c++filt | cut -d' ' -f3- |
    grep -Ev '^(_init|_fini|_edata|_end|__bss_start)$' | LC_ALL=C sort -u)
want=$(mktemp)
trap 'rm -f "$want"' EXIT
sed "s/Tcl_Size/$size_type/g" "$expected" | LC_ALL=C sort -u >"$want"
if ! printf '%s\n' "$actual" | diff -u "$want" -; then
    echo "exported symbols of $lib differ from $expected (- expected, + exported)" >&2
    exit 1
fi
