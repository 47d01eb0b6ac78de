# A tour of zeljtagtcl on the virtual demo board, top to bottom.
#
#   TCLLIBPATH=build build/tclsh examples/demo.tcl ?svf-file?
#
# It creates a session whose messages go to a router procedure, lists the
# cable targets, opens the demo board with a progress bar, detects the scan
# chain, prints the devices with their names from the device database,
# samples each device's boundary register with SAMPLE/PRELOAD, drives and
# reads pins by name across the board's nets, runs the interconnect test,
# and records the whole run as an SVF file. It cleans up on every path.

package require zeljtagtcl
package require zeljtag::bscan

set svfFile [expr {$argc > 0 ? [lindex $argv 0] : "demo.svf"}]

namespace eval demo {
    namespace path ::lumenhawk

    proc lookup {table key default} {
        expr {[dict exists $table $key] ? [dict get $table $key] : $default}
    }

    # Every message of the session comes here: the handle text, the type
    # (256 Error, 512 Warning, 768 Status, 1024 Info) and the text.
    proc router {handle type text} {
        set label [lookup {256 error 512 warning 768 status 1024 info} $type "type $type"]
        puts [format "  %-8s %s" "$label:" $text]
    }

    # Long operations report (done, total, kind); draw a bar on one line.
    proc progress {handle done total kind} {
        set width 30
        set filled [expr {$total > 0 ? $width * $done / $total : $width}]
        puts -nonewline [format "\r  %-10s \[%s%s\] %3d%%" [lookup {1 opening 2 command 3 {ir shift} 4 {dr shift}} $kind ?] \
            [string repeat # $filled] [string repeat . [expr {$width - $filled}]] \
            [expr {$total > 0 ? 100 * $done / $total : 100}]]
        if {$done >= $total} { puts "" }
        flush stdout
        return 0
    }

    # SAMPLE/PRELOAD opcode and boundary length of each demo device, from
    # the models of its BSDL files (boards/, built into zeljtag::bscan).
    variable bsdl {}
    foreach {file text} [::zeljtag::bscan::demo_bsdl] {
        set m [::zeljtag::bscan::parse_bsdl $file $text]
        dict set bsdl [dict get $m entity] [dict create sample [lindex [dict get $m instructions SAMPLE] 0] \
            boundary [dict get $m boundary_length]]
    }

    # A binary opcode (MSB first) as the hex text the shift commands take,
    # padded to whole digits: a shorter text would be sign-extended.
    proc opcodeHex {bits} {
        format %0*X [expr {([string length $bits] + 3) / 4}] [expr "0b$bits"]
    }

    proc run {svfFile} {
        variable bsdl
        puts "zeljtagtcl [package present zeljtagtcl] ($::zeltcl_version)"

        set h [zeljtag_session create [namespace current]::router [list svf=$svfFile]]
        try {
            zeljtag_file write_header $h "zeljtagtcl demo\nvirtual demo board"

            puts "\nTargets offered:"
            set count [zeljtag_session get_target_count $h]
            for {set i 0} {$i < $count} {incr i} {
                set size [zeljtag_session get_target_xml_size_by_index $h $i]
                lassign [zeljtag_session get_target_by_index $h $i $size] xml name description usable
                puts [format "  %d  %-15s %s" $i $name $description]
            }

            puts "\nOpening the virtual board:"
            set info [zeljtag_target open $h virtual [namespace current]::progress]
            puts "  [lindex $info 0], [lindex $info 2]"

            zeljtag_file write_comment $h "detect the chain"
            zeljtag_tap autodetect_chain $h 0
            set n [zeljtag_tap get_device_count $h]

            puts "\nScan chain ($n devices, device 0 nearest TDO):"
            puts [format "  %-3s  %-10s  %-10s  %5s  %s" # IDCODE Name IR Bypass]
            set devices {}
            for {set d 0} {$d < $n} {incr d} {
                set idcode [zeljtag_tap get_device_idcode $h $d]
                set name [zeljtag_db get_device_name_for_idcode $h $idcode]
                set ir [zeljtag_tap get_irlength $h $d]
                set bypass [zeljtag_tap get_bypass_cmd $h $d]
                puts [format "  %-3d  %-10s  %-10s  %5d  %s" $d $idcode $name $ir $bypass]
                lappend devices $d $name $ir
            }

            puts "\nBoundary registers (SAMPLE/PRELOAD), cells as hex, last cell first:"
            foreach {d name ir} $devices {
                set sample [dict get $bsdl $name sample]
                set length [dict get $bsdl $name boundary]
                zeljtag_file write_comment $h "sample the boundary register of device $d ($name)"
                # Load SAMPLE/PRELOAD into this device (the others get BYPASS); exit
                # to Run-Test/Idle (state 1) after each scan.
                zeljtag_tap shift_device_ir $h $d 0 1 0 $ir [opcodeHex $sample]
                # The first scan reads the sampled cells and preloads a pattern;
                # the second reads the pattern back, but for the input cells,
                # which sample their pins (the nets of boards/demo.net).
                set pattern [string repeat A5 [expr {($length + 7) / 8}]]
                set sampled [zeljtag_tap shift_device_dr $h $d 0 1 0 $length $pattern]
                set readBack [zeljtag_tap shift_device_dr $h $d 0 1 0 $length $pattern]
                puts [format "  %-10s %3d cells  sampled   %s" $name $length $sampled]
                puts [format "  %-10s %9s  read back %s (preloaded)" "" "" $readBack]
            }

            puts "\nPins by name (EXTEST, the nets of boards/demo.net):"
            zeljtag_file write_comment $h "pins by name"
            ::zeljtag::bscan::attach $h
            ::zeljtag::bscan::drive $h VB_CTRL4 GPIO(0) 0
            puts "  VB_CTRL4.GPIO(0) driven 0: VB_FPGA6.IO_A(4) reads [::zeljtag::bscan::read $h VB_FPGA6 IO_A(4)],\
                VB_IO8.PA(2) reads [::zeljtag::bscan::read $h VB_IO8 PA(2)]"
            ::zeljtag::bscan::drive $h VB_CTRL4 GPIO(0) 1
            puts "  VB_CTRL4.GPIO(0) driven 1: VB_FPGA6.IO_A(4) reads [::zeljtag::bscan::read $h VB_FPGA6 IO_A(4)],\
                VB_IO8.PA(2) reads [::zeljtag::bscan::read $h VB_IO8 PA(2)]"
            zeljtag_file write_comment $h "interconnect test"
            set netlist [::zeljtag::bscan::parse_netlist {*}[::zeljtag::bscan::demo_netlist]]
            puts "  [::zeljtag::bscan::report [::zeljtag::bscan::interconnect $h $netlist]]"
            ::zeljtag::bscan::detach $h

            puts "\nRecorded to $svfFile ([file size $svfFile] bytes)."
        } on error {message options} {
            puts stderr "demo failed: $message ([dict get $options -errorcode])"
            return -options $options $message
        } finally {
            catch {zeljtag_target close $h}
            zeljtag_session destroy $h
        }
    }
}

demo::run $svfFile
