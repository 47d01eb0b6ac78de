# Records what a script does on the virtual demo board as an SVF file, and
# uses the device database.
#
#   TCLLIBPATH=build build/tclsh examples/svf_record.tcl bsdl-file ?svf-file?
#
# It records a chain detection and a few scans (with a header and comments)
# to svf-file (record.svf by default), looks every device of the chain up in
# the database, and parses the BSDL file given, which adds its device to the
# database. boards/vb_io8.bsd of this project is one such file.

package require zeljtagtcl
namespace path ::lumenhawk

if {$argc < 1 || $argc > 2} {
    puts stderr "usage: tclsh svf_record.tcl bsdl-file ?svf-file?"
    exit 2
}
lassign $argv bsdlFile svfFile
if {$svfFile eq ""} { set svfFile record.svf }

proc router {handle type text} {
    puts "  message ($type): $text"
}

set h [zeljtag_session create router]
try {
    zeljtag_target open $h virtual 0

    # Setting the svf option starts the output; the empty text stops it.
    zeljtag_target set_option $h svf $svfFile
    zeljtag_file write_header $h "svf_record.tcl\nvirtual demo board"
    zeljtag_file write_comment $h "detect the chain"
    zeljtag_tap autodetect_chain $h 1
    set count [zeljtag_tap get_device_count $h]

    # After Test-Logic-Reset every device shows its IDCODE, device 0 first
    # out, so the last one stands leftmost in the hex text. The expected
    # value goes in the TDO buffer and the mask says which bits to compare:
    # the file gets TDO and MASK.
    set expected ""
    for {set k 0} {$k < $count} {incr k} {
        set expected [string range [zeljtag_tap get_device_idcode $h $k] 2 end]$expected
    }
    zeljtag_file write_comment $h "check the IDCODEs"
    zeljtag_tap navigate $h 0 0 0
    set ids [zeljtag_tap shift_chain_dr $h 0 1 0 [expr {32 * $count}] 0 -hextdomask F -hextdobuf $expected]

    zeljtag_file write_comment $h "all devices to BYPASS, then 8 bits through them"
    set irBits 0
    for {set k 0} {$k < $count} {incr k} { incr irBits [zeljtag_tap get_irlength $h $k] }
    zeljtag_tap shift_chain_ir $h 0 1 0 $irBits F
    set delayed [zeljtag_tap shift_chain_dr $h 0 1 0 8 A5]
    zeljtag_target set_option $h svf ""

    puts "IDCODEs after reset: $ids"
    puts "A5 through $count BYPASS bits: $delayed"
    set f [open $svfFile]
    set statements [dict create]
    foreach line [split [read $f] \n] {
        if {[regexp {^([A-Z]+) } $line -> word]} { dict incr statements $word }
    }
    close $f
    puts "Recorded to $svfFile: [join [lmap {word n} $statements { list $word $n }] {, }]"

    puts "Devices in the database:"
    for {set k 0} {$k < $count} {incr k} {
        set idcode [zeljtag_tap get_device_idcode $h $k]
        lassign [zeljtag_db lookup_device $h $idcode] name irlength bypass
        puts [format "  %d  %s  %-8s IR %2d  BYPASS %s" $k $idcode $name $irlength $bypass]
    }

    # The IDCODE comes as a pattern of 0, 1 and X (empty when there is none).
    lassign [zeljtag_db parse_bsdl_file $h $bsdlFile] entity irlength pattern bypass
    if {$pattern eq ""} { set pattern none }
    puts "Parsed $bsdlFile: entity $entity, IR $irlength, IDCODE $pattern, BYPASS $bypass"
    zeljtag_target close $h
} finally {
    zeljtag_session destroy $h
}
