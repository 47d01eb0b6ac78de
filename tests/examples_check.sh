#!/bin/sh
# Runs each script of examples/ against the build, and checks that it exits 0 and prints what it should.
#   examples_check.sh BUILD-DIR SOURCE-DIR TCLSH
set -u
build=$1
src=$2
tclsh=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# run NAME ARGS...: the example's output goes to $work/NAME.out.
run() {
    name=$1
    shift
    (cd "$work" && LD_PRELOAD="${ZELTCL_TCLSH_PRELOAD:-}" TCLLIBPATH="$build" "$tclsh" "$src/examples/$name.tcl" "$@") \
        >"$work/$name.out" 2>&1
    status=$?
    if [ "$status" -ne 0 ]; then
        fail "$name exited with $status"
        cat "$work/$name.out"
    fi
}

# expect FILE PATTERN...: each extended regular expression matches a line.
expect() {
    file=$1
    shift
    for pattern in "$@"; do
        grep -Eq -- "$pattern" "$work/$file" || fail "$file: no line matches '$pattern'"
    done
}

run demo demo.svf
expect demo.out '^  0    0x14C40A25  VB_CTRL4 +4  1111$' '^  1    0x26F60A25  VB_FPGA6 +6  111111$' \
    '^  2    0x38180A25  VB_IO8 +8  11111111$' '^  VB_FPGA6 +72 cells  sampled   924924124924924924$' '^ +read back B7EDA537EDA5B7EDA5 \(preloaded\)$' '^Recorded to demo\.svf ' \
    '^  VB_CTRL4\.GPIO\(0\) driven 0: VB_FPGA6\.IO_A\(4\) reads 0, VB_IO8\.PA\(2\) reads 0$' \
    '^  VB_CTRL4\.GPIO\(0\) driven 1: VB_FPGA6\.IO_A\(4\) reads 1, VB_IO8\.PA\(2\) reads 1$' \
    '^  Interconnect test: 14 nets, 14 tested with 10 patterns: PASS$'
expect demo.svf '^// ?zeljtagtcl demo$' '^! detect the chain$' '^SIR 6 TDI \(01\);$'

run target_tour
expect target_tour.out '^  0  virtual ' '^  1  remote_bitbang +TCP client of OpenOCD' \
    '^  devices: +0: VB_CTRL4 0x14C40A25 IR 4, 1: VB_FPGA6 0x26F60A25 IR 6, 2: VB_IO8 0x38180A25 IR 8$' \
    '^Locked: 1 \(lock status 1\)$' '^TCK cycles: ([0-9]+) before, [0-9]+ after pulsing 8 times$' \
    '^TAP state: Run-Test/Idle \(13 bytes\)$' '^Closed the target\.$'
# The count after the pulses is 8 more than before.
sed -n 's/^TCK cycles: \([0-9]*\) before, \([0-9]*\) after.*/\1 \2/p' "$work/target_tour.out" | {
    read -r before after && [ $((after - before)) -eq 8 ]
} || fail "target_tour: TCK count did not grow by 8"

run chain_table
expect chain_table.out '^3 devices, device 0 nearest TDO:$' \
    '^  0 +0x14C40A25 +4 +1111 +VB_CTRL4$' '^  1 +0x26F60A25 +6 +111111 +VB_FPGA6$' \
    '^  2 +0x38180A25 +8 +11111111 +VB_IO8$' \
    '^  device 0: 0x14C40A25 matches$' '^  device 1: 0x26F60A25 matches$' '^  device 2: 0x38180A25 matches$'

run svf_record "$src/boards/vb_io8.bsd" record.svf
expect svf_record.out '^IDCODEs after reset: 38180A2526F60A2514C40A25$' '^A5 through 3 BYPASS bits: 28$' \
    '^Recorded to record\.svf: ' '^  1  0x26F60A25  VB_FPGA6 IR  6  BYPASS 111111$' \
    '^Parsed .*vb_io8\.bsd: entity VB_IO8, IR 8, IDCODE 00111000000110000000101000100101, BYPASS 11111111$'
expect record.svf '^// ?svf_record\.tcl$' '^! detect the chain$' '^SIR ' \
    '^SDR 96 TDI \(0+\) TDO \(38180A2526F60A2514C40A25\) MASK \(F+\);$' '^SIR 18 TDI \(3FFFF\);$' \
    '^SDR 8 TDI \(A5\);$'

run svf_play "$src/examples/demo_board.svf"
expect svf_play.out '^Playing .*demo_board\.svf on virtual:$' '\[#{40}\] 100%  [0-9]+ of [0-9]+ bytes' \
    '^Played: 8 scans, 157 TDO bits checked, in [0-9.]+ ms\.$'
# A changed TDO bit fails the play at its line, and the script with it.
sed 's/tdo (26F60A25)/tdo (26F60A24)/' "$src/examples/demo_board.svf" >"$work/changed.svf"
(cd "$work" && LD_PRELOAD="${ZELTCL_TCLSH_PRELOAD:-}" TCLLIBPATH="$build" "$tclsh" "$src/examples/svf_play.tcl" changed.svf) \
    >"$work/changed.out" 2>&1 && fail "svf_play of a changed file exited with 0"
expect changed.out '^Failed: changed\.svf:25: TDO mismatch in SDR 32 at bit 0: read 1, expected 0; '

# Without its argument it says how to call it, and fails.
(cd "$work" && LD_PRELOAD="${ZELTCL_TCLSH_PRELOAD:-}" TCLLIBPATH="$build" "$tclsh" "$src/examples/svf_record.tcl") \
    >"$work/usage.out" 2>&1 && fail "svf_record without arguments exited with 0"
expect usage.out '^usage: tclsh svf_record\.tcl bsdl-file \?svf-file\?$'

run interconnect
expect interconnect.out '^Chain: VB_CTRL4, VB_FPGA6, VB_IO8$' \
    '^Interconnect test: 14 nets, 14 tested with 10 patterns: PASS$'
# Given faults it names each by net and pin, and fails.
(cd "$work" && LD_PRELOAD="${ZELTCL_TCLSH_PRELOAD:-}" TCLLIBPATH="$build" "$tclsh" "$src/examples/interconnect.tcl" \
    'fault=open:VB_IO8.PA(2)' fault=short:GPIO1,BUS1 fault=stuck0:BTN1 fault=stuck1:LED2) \
    >"$work/faults.out" 2>&1 && fail "interconnect with faults exited with 0"
expect faults.out ': FAIL$' '^  open    net GPIO0: VB_IO8\.PA\(2\) cut off from the net$' \
    '^  short   nets BUS1 and GPIO1$' '^  stuck0  net BTN1 reads 0 whatever VB_FPGA6\.IO_B\(1\) drives$' \
    '^  stuck1  net LED2 reads 1 whatever VB_FPGA6\.IO_A\(2\) drives$'
# An option the board refuses is an error of the run, not a finding: exit 2.
(cd "$work" && LD_PRELOAD="${ZELTCL_TCLSH_PRELOAD:-}" TCLLIBPATH="$build" "$tclsh" "$src/examples/interconnect.tcl" \
    fault=melt:LED0) >"$work/refused.out" 2>&1
status=$?
[ $status -eq 2 ] || fail "interconnect with a refused option exited with $status, not 2"
expect refused.out "^interconnect: target option 'fault=melt:LED0': unknown fault 'melt'"

[ "$failures" -eq 0 ] && echo "examples: all checks passed"
[ "$failures" -eq 0 ]
