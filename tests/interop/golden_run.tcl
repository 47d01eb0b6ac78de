# Runs an example with every session it creates recording a golden SVF file
# (svf_tdo=1) to OUT; an example that names its own svf= file keeps it, and
# its recording is golden too.
#   ZELTCL_LIBRARY=... tclsh golden_run.tcl OUT EXAMPLE.tcl ?ARG ...?
lappend auto_path [file dirname $env(ZELTCL_LIBRARY)]
package require zeljtagtcl
set argv [lassign $argv goldenPath script]
set argc [llength $argv]
set argv0 $script

rename ::lumenhawk::zeljtag_session ::golden_session
proc ::lumenhawk::zeljtag_session {word args} {
    if {$word eq "create"} {
        # Ours first: the last svf= wins.
        set args [linsert $args 1 [list svf=$::goldenPath svf_tdo=1]]
    }
    tailcall ::golden_session $word {*}$args
}
source $script
