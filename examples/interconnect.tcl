# The interconnect test of the demo board: every net of its netlist driven
# with a unique code and read at every pin on it.
#   TCLLIBPATH=build build/tclsh examples/interconnect.tcl ?fault=KIND:WHAT ...?
# With no argument the board is sound and the test passes (exit 0). Fault
# options make the simulated board faulty, e.g. fault=short:GPIO0,BUS1 or
# fault=open:VB_IO8.PA(2); the test then names each fault by net and pin
# and exits 1. An option the board refuses, or any other error, exits 2, so
# that a failing board is never mistaken for a failing run.
package require zeljtag::bscan

# The library's last error message says why a call of it failed.
set why ""
proc keep {handle type text} {
    if {$type == 256} { set ::why $text }
}
set h [::lumenhawk::zeljtag_session create keep]
try {
    ::lumenhawk::zeljtag_target open $h virtual 0 {*}$argv
    # The chain's models by IDCODE, through the session's device database.
    puts "Chain: [join [zeljtag::bscan::attach $h] {, }]"
    lassign [zeljtag::bscan::demo_netlist] name text
    set netlist [zeljtag::bscan::parse_netlist $name $text]
    set result [zeljtag::bscan::interconnect $h $netlist]
    puts [zeljtag::bscan::report $result]
    set code [expr {[dict get $result pass] ? 0 : 1}]
} on error {message options} {
    if {[lindex [dict get $options -errorcode] 0] eq "ZEL_FAILURE"} { set message $why }
    puts stderr "interconnect: $message"
    set code 2
} finally {
    ::lumenhawk::zeljtag_session destroy $h
}
exit $code
