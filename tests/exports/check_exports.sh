#!/bin/sh
# The dynamic symbols that a shared object defines, demangled, must be exactly
# the expected list: the documented interface and nothing of the internals.
# Usage: check_exports.sh LIBRARY EXPECTED_LIST
set -eu
lib=$1
expected=$2
actual=$(nm -D --defined-only "$lib" | c++filt | cut -d' ' -f3- |
    grep -Ev '^(_init|_fini|_edata|_end|__bss_start)$' | LC_ALL=C sort -u)
if ! printf '%s\n' "$actual" | diff -u "$expected" -; then
    echo "exported symbols of $lib differ from $expected (- expected, + exported)" >&2
    exit 1
fi
