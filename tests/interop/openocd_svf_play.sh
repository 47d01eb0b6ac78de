#!/usr/bin/env bash
# Our SVF player and OpenOCD's `svf` command agree: golden recordings
# (svf_tdo=1) of every example and hand-written files pass in both, and each
# copy with one TDO bit changed fails in both at the line of that scan. Ours
# plays on the in-process board and over our remote_bitbang server, OpenOCD
# over the server; every play gets a fresh board.
# Usage: openocd_svf_play.sh SERVER EXTENSION TCLSH
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
. "$here/lib.sh"
need_openocd
server=$1
ZELTCL_LIBRARY=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
export ZELTCL_LIBRARY
tclsh=$3
tcl() { LD_PRELOAD="${ZELTCL_TCLSH_PRELOAD:-}" "$tclsh" "$@"; }

# Golden recordings of the examples, each example run as a user runs it.
mkdir -p "$work/rec" "$work/cases"
golden() { # NAME OUT EXAMPLE ARG...
    local name=$1 out=$2
    shift 2
    (cd "$work/rec" && tcl "$here/golden_run.tcl" "$out" "$src/examples/$@") >"$work/rec/$name.out" 2>&1 ||
        { cat "$work/rec/$name.out"; echo "example $name failed"; exit 1; }
}
# Every example, each with the arguments it needs; the recording is the
# wrapper's file, or the one the example records to itself.
recordings=()
for script in "$src"/examples/*.tcl; do
    name=$(basename "$script" .tcl)
    recording=$name.svf
    case $name in
    demo) args=(demo.svf) ;;
    svf_record) args=("$src/boards/vb_io8.bsd" own.svf) recording=own.svf ;;
    svf_play) args=("$src/examples/demo_board.svf") ;;
    *) args=() ;;
    esac
    golden "$name" "$name.svf" "$name.tcl" ${args[@]+"${args[@]}"}
    mv "$work/rec/$recording" "$work/rec/$name.golden.svf"
    recordings+=("$work/rec/$name.golden.svf")
done
# The interoperability recording too: scans that end in Pause-DR, go on from
# there and start there anew.
(cd "$work/rec" && tcl "$here/golden_run.tcl" unused.svf "$here/record_svf.tcl" record.golden.svf) \
    >"$work/rec/record.out" 2>&1 || { cat "$work/rec/record.out"; echo "record_svf.tcl failed"; exit 1; }
recordings+=("$work/rec/record.golden.svf")
# A golden recording checks what the board answered.
grep -q 'MASK (FFFFFFFF' "$work/rec/demo.golden.svf" || { echo "demo's recording holds no golden scan"; exit 1; }

tcl "$here/svf_cases.tcl" "$work/cases" "${recordings[@]}" "$here"/svf/*.svf "$src/examples/demo_board.svf" \
    >"$work/expected"
tcl "$here/play_ours.tcl" virtual "" $(cut -d' ' -f1 "$work/expected") >"$work/ours"

openocd_play() { # FILE: "pass", "fail LINE" or what OpenOCD said
    local out line
    out=$(openocd_bounded "${adapter[@]}" -c init -c "svf -quiet $1" || true)
    if grep -q "svf file programmed successfully" <<<"$out"; then
        echo pass
    elif line=$(sed -n 's/.*tdo check error at line \([0-9]*\).*/\1/p' <<<"$out" | head -n 1) && [ -n "$line" ]; then
        echo "fail $line"
    else
        echo "error: $(tail -n 3 <<<"$out" | tr '\n' ' ')"
    fi
}

failures=0
while read -r file expected; do
    start_server "$server"
    ours_rbb=$(tcl "$here/play_ours.tcl" remote_bitbang "host=127.0.0.1 port=$port" "$file" | cut -d' ' -f2-)
    stop_server
    start_server "$server"
    demo_board_on_server
    theirs=$(openocd_play "$file")
    stop_server
    ours=$(grep -F "$file " "$work/ours" | cut -d' ' -f2-)
    verdict=ok
    [ "$ours" = "$expected" ] && [ "$ours_rbb" = "$expected" ] && [ "$theirs" = "$expected" ] || {
        verdict=DIFFER
        failures=$((failures + 1))
    }
    printf '%-28s expected %-8s ours %-8s ours/rbb %-8s openocd %-8s %s\n' "$(basename "$file")" "$expected" \
        "$ours" "$ours_rbb" "$theirs" "$verdict"
done <"$work/expected"
cases=$(wc -l <"$work/expected")
fails=$(grep -c ' fail ' "$work/expected" || true)
echo "$cases cases ($fails with one TDO bit changed): $failures disagree"
[ "$fails" -ge 10 ] || { echo "too few changed-bit cases to prove anything"; exit 1; }
[ "$failures" -eq 0 ]
