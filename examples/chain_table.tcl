# The scan chain of the virtual demo board, device by device.
#
#   TCLLIBPATH=build build/tclsh examples/chain_table.tcl
#
# It detects the chain, prints each device's index, IDCODE, IR length and
# bypass instruction (with its name from the device database), then selects
# each device's IDCODE register with a device IR shift and reads it with a
# device DR shift.

package require zeljtagtcl
namespace path ::lumenhawk

proc router {handle type text} {
    puts "  message ($type): $text"
}

# The IDCODE opcode of each demo device, as its BSDL file in boards/ gives it
# (binary, most significant bit first).
set idcodeOpcode {VB_CTRL4 0010 VB_FPGA6 001001 VB_IO8 00000110}

# A binary opcode as the hex text that the shift commands take: all the
# digits of its whole bytes, since a shorter text is sign-extended ("9" for
# six bits would stand for 111001, "09" stands for 001001).
proc opcodeHex {bits} {
    format %0*X [expr {2 * (([string length $bits] + 7) / 8)}] [expr "0b$bits"]
}

set h [zeljtag_session create router]
try {
    zeljtag_target open $h virtual 0
    # Algorithm 0: device count and IR lengths from the chain alone.
    zeljtag_tap autodetect_chain $h 0
    set count [zeljtag_tap get_device_count $h]

    puts "$count devices, device 0 nearest TDO:"
    puts [format "  %-6s  %-10s  %-2s  %-8s  %s" device IDCODE IR bypass name]
    set names {}
    for {set k 0} {$k < $count} {incr k} {
        set idcode [zeljtag_tap get_device_idcode $h $k]
        lappend names [zeljtag_db get_device_name_for_idcode $h $idcode]
        puts [format "  %-6d  %-10s  %2d  %-8s  %s" $k $idcode [zeljtag_tap get_irlength $h $k] \
            [zeljtag_tap get_bypass_cmd $h $k] [lindex $names end]]
    }

    puts "IDCODEs read with device shifts:"
    for {set k 0} {$k < $count} {incr k} {
        set opcode [dict get $idcodeOpcode [lindex $names $k]]
        # IDCODE into this device, BYPASS into the others; exit to Run-Test/Idle (1).
        zeljtag_tap shift_device_ir $h $k 0 1 0 [string length $opcode] [opcodeHex $opcode]
        set read 0x[zeljtag_tap shift_device_dr $h $k 0 1 0 32 0]
        set expected [zeljtag_tap get_device_idcode $h $k]
        puts [format "  device %d: %s %s" $k $read [expr {$read eq $expected ? "matches" : "differs from $expected"}]]
    }
    zeljtag_target close $h
} finally {
    zeljtag_session destroy $h
}
