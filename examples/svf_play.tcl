# Plays an SVF file on the virtual demo board, or on the target named after
# it, with a progress bar; every TDO the file gives is checked.
#   TCLLIBPATH=build build/tclsh examples/svf_play.tcl svf-file ?target ?option ...??
# e.g.
#   TCLLIBPATH=build build/tclsh examples/svf_play.tcl examples/demo_board.svf
#   TCLLIBPATH=build build/tclsh examples/svf_play.tcl board.svf remote_bitbang host=127.0.0.1 port=44853
# Exits 1 when the play fails (a TDO mismatch names the file's line).
package require zeljtagtcl
package require zeljtag::svf
namespace path ::lumenhawk

if {$argc < 1} {
    puts stderr "usage: tclsh svf_play.tcl svf-file ?target ?option ...??"
    exit 2
}
set options [lassign $argv svfFile target]
if {$target eq ""} { set target virtual }

proc router {handle type text} {
    if {$type == 256} { return } ;# the failure reaches the script as its error
    puts "  message ($type): $text"
}

# A bar of 40 cells, drawn again on the same line as the bytes come in.
proc bar {handle done total kind} {
    set width 40
    set filled [expr {$total > 0 ? $width * $done / $total : $width}]
    set percent [expr {$total > 0 ? 100 * $done / $total : 100}]
    puts -nonewline [format "\r  \[%s%s\] %3d%%  %d of %d bytes" \
        [string repeat # $filled] [string repeat . [expr {$width - $filled}]] $percent $done $total]
    flush stdout
    return 0
}

set h [zeljtag_session create router]
set status 0
try {
    zeljtag_target open $h $target 0 $options
    puts "Playing $svfFile on $target:"
    try {
        set result [::zeljtag::svf::play $h $svfFile -progress bar]
        puts ""
        puts [format "Played: %d scans, %d TDO bits checked, in %.3f ms." [dict get $result scans] \
            [dict get $result checked_bits] [expr {[dict get $result elapsed_us] / 1000.0}]]
    } trap {ZEL_FAILURE} {message} {
        puts ""
        puts "Failed: $message"
        set status 1
    }
    zeljtag_target close $h
} finally {
    zeljtag_session destroy $h
}
exit $status
