# Records, through the extension, an SVF file of a chain detection and of
# device scans with TDO checks on the in-process virtual demo board.
#   ZELTCL_LIBRARY=.../libZelJtagTcl.so tclsh record_svf.tcl FILE.svf
load $env(ZELTCL_LIBRARY) Zeljtagtcl
namespace path ::lumenhawk

set h [zeljtag_session create 0]
zeljtag_target open $h virtual 0
zeljtag_target set_option $h svf [lindex $argv 0]

zeljtag_tap autodetect_chain $h 0
# The IR capture values, then every IR to BYPASS.
zeljtag_tap shift_chain_ir $h 0 1 0 18 3FFFF -hextdomask 3FFFF -hextdobuf 000411
# The IDCODEs after reset, device 0 first out.
zeljtag_tap navigate $h 0 0 0
zeljtag_tap shift_chain_dr $h 0 1 0 96 0 -hextdomask [string repeat F 24] -hextdobuf 38180A2526F60A2514C40A25
# Each device's IDCODE by its own instruction, the others in BYPASS.
foreach {k irlen opcode idcode} {0 4 2 14C40A25 1 6 09 26F60A25 2 8 06 38180A25} {
    zeljtag_tap shift_device_ir $h $k 0 1 0 $irlen $opcode
    zeljtag_tap shift_device_dr $h $k 0 1 0 32 0 -hextdomask FFFFFFFF -hextdobuf $idcode
}
# Scans about Pause-DR: one that ends there, one that goes on from there
# (mode 1: it reads the zeros shifted in before) and one that starts there
# anew (mode 0: a capture, the IDCODEs again).
set ids 38180A2526F60A2514C40A25
zeljtag_tap navigate $h 0 0 0
zeljtag_tap shift_chain_dr $h 0 6 0 96 0 -hextdomask [string repeat F 24] -hextdobuf $ids
zeljtag_tap shift_chain_dr $h 1 6 0 96 123456789ABCDEF012345678 -hextdomask [string repeat F 24] \
    -hextdobuf [string repeat 0 24]
zeljtag_tap shift_chain_dr $h 0 1 0 96 0 -hextdomask [string repeat F 24] -hextdobuf $ids
# Scans of no bits, which pass through Capture and Update alone.
zeljtag_tap shift_chain_dr $h 0 1 0 0 ""
zeljtag_tap shift_chain_ir $h 0 1 0 0 ""
# SAMPLE/PRELOAD on device 1: a pattern into its 72 boundary cells, then
# read back and checked but for the input cells (every third, from cell 2),
# which read their pins; the second scan ends in Pause-DR.
zeljtag_tap shift_device_ir $h 1 0 1 0 6 01
zeljtag_tap shift_device_dr $h 1 0 1 0 72 A5F00FC3C33C5AA55A
zeljtag_tap shift_device_dr $h 1 0 6 0 72 0 -hextdomask [string repeat 6DB 6] -hextdobuf A5F00FC3C33C5AA55A
zeljtag_tap navigate $h 1 100 0
zeljtag_target set_option $h svf ""
zeljtag_session destroy $h
