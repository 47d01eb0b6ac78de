# A first walk over a cable target with zeljtagtcl.
#
#   TCLLIBPATH=build build/tclsh examples/target_tour.tcl
#
# It lists the targets the library offers, opens the virtual demo board and
# prints its information, takes the lock, pulses TCK, reads an option and
# closes the target again.

package require zeljtagtcl
namespace path ::lumenhawk

# The library's messages for this session: handle text, type, text.
proc router {handle type text} {
    puts "  message ($type): $text"
}

set h [zeljtag_session create router]
try {
    puts "Targets of this library:"
    set count [zeljtag_session get_target_count $h]
    for {set i 0} {$i < $count} {incr i} {
        lassign [zeljtag_session get_target_by_index $h $i 1024] xml name description openable
        puts [format "  %d  %-15s %s%s" $i $name $description [expr {$openable ? "" : " (cannot be opened)"}]]
    }

    # Progress word 0: no progress procedure. No options: the demo board.
    set info [zeljtag_target open $h virtual 0]
    puts "Target information:"
    foreach label {cable library board {chain length} devices frequency power connection {TAP state} lock
                   {scan file} session} value $info {
        puts [format "  %-13s %s" $label: $value]
    }

    # lock returns 1 when this session holds the lock (waiting up to 100 ms).
    puts "Locked: [zeljtag_target lock $h 100] (lock status [zeljtag_target get_lock_status $h])"

    # Pin 0 is TCK; with TMS low the TAP stays in Run-Test/Idle.
    set before [lindex [zeljtag_target get_option $h tck_count 32] 0]
    zeljtag_target pulse_pin $h 0 8
    set after [lindex [zeljtag_target get_option $h tck_count 32] 0]
    puts "TCK cycles: $before before, $after after pulsing 8 times"

    # get_option returns the value and its length, cut to the room given.
    lassign [zeljtag_target get_option $h state 64] state length
    puts "TAP state: $state ($length bytes)"

    zeljtag_target unlock $h
    zeljtag_target close $h
    puts "Closed the target."
} finally {
    zeljtag_session destroy $h
}
