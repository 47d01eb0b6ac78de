# Shared fixtures of the tcltest suites. Each suite sources this file.
package require tcltest 2.5
namespace import ::tcltest::*

if {![info exists ::env(ZELTCL_LIBRARY)]} {
    error "ZELTCL_LIBRARY must name the built libZelJtagTcl.so (ctest sets it)"
}
if {[info commands ::lumenhawk::zeljtag_session] eq ""} {
    load $::env(ZELTCL_LIBRARY) Zeljtagtcl
}
# Test data kept beside the project (ctest sets ZELTCL_SHARED_DIR).
set ::shared [expr {[info exists ::env(ZELTCL_SHARED_DIR)] ? $::env(ZELTCL_SHARED_DIR) : ""}]

namespace eval ::zt {
    # The project's own folder (boards/, examples/).
    variable root [file normalize [file join [file dirname [info script]] .. ..]]
    variable sessions {}
    variable routed {}
    variable progressed {}
    variable codeNames {
        1 ZEL_RESULT_CODE_INVALID_ARGUMENTS 2 ZEL_RESULT_CODE_INVALID_HANDLE 3 ZEL_RESULT_CODE_TARGET_NOT_OPEN
        4 ZEL_RESULT_CODE_TARGET_NOT_LOCKED 7 ZEL_RESULT_CODE_READ_WRITE_ERROR 8 ZEL_RESULT_CODE_ALREADY_LOCKED
        9 ZEL_RESULT_CODE_NO_TARGET_POWER 10 ZEL_RESULT_CODE_NO_ATTACHED_CABLE
        16 ZEL_RESULT_CODE_INVALID_TARGET_OPTION 17 ZEL_RESULT_CODE_INVALID_TARGET_SPEED
    }
}

# Sets `constraint` to whether `relative` exists in the shared test data. A
# user's clone has none of it: the tests under the constraint then skip, and
# a line names what they lack. With CI=true in the environment CI must run
# them, so the lack is a failing test instead.
proc ::zt::needShared {constraint relative what} {
    set path [file join $::shared $relative]
    set present [expr {$::shared ne "" && [file exists $path]}]
    testConstraint $constraint $present
    if {$present} return
    set lack [expr {$::shared eq "" ? "ZELTCL_SHARED_DIR is not set" : "$path is missing"}]
    set ci [expr {[info exists ::env(CI)] && [string tolower $::env(CI)] in {true 1}}]
    if {$ci} {
        test $constraint-ci "CI=true: the tests that need $what run" \
            -body [list return "they cannot: $lack"] -result "they run"
    } else {
        puts [outputChannel] "[file tail [info script]]: the tests that need $what skip: $lack"
    }
}

# The error code a failing library status sets, for -errorCode.
proc ::zt::zelCode {code} {
    variable codeNames
    list ZEL_FAILURE $code [dict get $codeNames $code]
}

proc ::zt::wrongArgs {usage} { return "wrong # args: should be \"$usage\"" }

# The router of every fixture session: records {handle type text} triples.
# Its result is what a command that sets none of its own returns.
proc ::zt::router {handle type text} {
    lappend ::zt::routed [list $handle $type $text]
    return "routed $type"
}

# The triples recorded since the last call (and forgets them); only those of
# `handle` when given.
proc ::zt::routed {{handle ""}} {
    set all $::zt::routed
    set ::zt::routed {}
    if {$handle eq ""} { return $all }
    lmap r $all { if {[lindex $r 0] ne $handle} continue; set r }
}

# A progress procedure: records {handle done total kind}.
proc ::zt::progress {handle done total kind} {
    lappend ::zt::progressed [list $handle $done $total $kind]
    return 0
}

proc ::zt::progressed {} {
    set all $::zt::progressed
    set ::zt::progressed {}
    return $all
}

# A session with the recording router and the given option lists.
proc ::zt::session {args} {
    set h [::lumenhawk::zeljtag_session create ::zt::router {*}$args]
    lappend ::zt::sessions $h
    return $h
}

# A session with the virtual target open: the demo board, or the board that
# the option strings describe.
proc ::zt::board {args} {
    set h [session]
    ::lumenhawk::zeljtag_target open $h virtual 0 $args
    return $h
}

proc ::zt::demo {} { board }

# Destroys every fixture session (which closes their targets and frees their
# locks) and forgets what was recorded.
proc ::zt::cleanup {} {
    foreach h $::zt::sessions { catch {::lumenhawk::zeljtag_session destroy $h} }
    set ::zt::sessions {}
    set ::zt::routed {}
    set ::zt::progressed {}
}

# A target option read back whole.
proc ::zt::option {h key} {
    lindex [::lumenhawk::zeljtag_target get_option $h $key 1024] 0
}

proc ::zt::state {h} { option $h state }

# TCK cycles of a 96-bit DR shift whose TDO mismatches under the mask, from
# Run-Test/Idle with the IDCODEs selected: each retry costs one more shift.
proc ::zt::mismatchCycles {h} {
    ::lumenhawk::zeljtag_tap navigate $h 0 0 0
    ::lumenhawk::zeljtag_tap navigate $h 1 0 0
    set t0 [option $h tck_count]
    catch {::lumenhawk::zeljtag_tap shift_chain_dr $h 0 1 0 96 0 -hextdomask F -hextdobuf 0}
    expr {[option $h tck_count] - $t0}
}

# A loopback port where nobody listens: one the system just handed out and
# took back (a fixed port may be held by any other program).
proc ::zt::closedPort {} {
    set listener [socket -server {apply {args {}}} -myaddr 127.0.0.1 0]
    set port [lindex [fconfigure $listener -sockname] 2]
    close $listener
    return $port
}

# The same commands on any target, and what each gave.
proc ::zt::exercise {h} {
    set r {}
    ::lumenhawk::zeljtag_tap autodetect_chain $h 0
    lappend r [set n [::lumenhawk::zeljtag_tap get_device_count $h]]
    for {set k 0} {$k < $n} {incr k} {
        lappend r [::lumenhawk::zeljtag_tap get_device_idcode $h $k] [::lumenhawk::zeljtag_tap get_irlength $h $k]
    }
    ::lumenhawk::zeljtag_tap navigate $h 0 0 0
    lappend r [::lumenhawk::zeljtag_tap shift_chain_dr $h 0 1 0 96 0]
    lappend r [::lumenhawk::zeljtag_tap shift_chain_ir $h 0 1 0 18 3FFFF]
    # SAMPLE/PRELOAD into device 1, its 72 boundary cells preloaded and read back.
    ::lumenhawk::zeljtag_tap shift_device_ir $h 1 0 1 0 6 01
    ::lumenhawk::zeljtag_tap shift_device_dr $h 1 0 1 0 72 A5F00FC3C33C5AA55A
    lappend r [::lumenhawk::zeljtag_tap shift_device_dr $h 1 0 6 0 72 0]
    lappend r [::lumenhawk::zeljtag_tap shift_device_dr $h 1 1 1 0 8 FF]
    ::lumenhawk::zeljtag_tap navigate $h 4 3 0
    lappend r [::lumenhawk::zeljtag_target get_pin $h 3] [lindex [::lumenhawk::zeljtag_target get_option $h state 64] 0]
    ::lumenhawk::zeljtag_target set_pin $h 1 1
    ::lumenhawk::zeljtag_target pulse_pin $h 0 5
    lappend r [lindex [::lumenhawk::zeljtag_target get_option $h state 64] 0]
    lappend r [lindex [::lumenhawk::zeljtag_target get_option $h tck_count 64] 0]
    return $r
}

# A file's lines.
proc ::zt::lines {path} {
    set f [open $path]
    set text [read $f]
    close $f
    split [string trimright $text \n] \n
}

proc ::zt::readBytes {path} {
    set f [open $path rb]
    set data [read $f]
    close $f
    return $data
}

# A file name in tcltest's temporary folder, for this process.
proc ::zt::tempFile {name} {
    file join [temporaryDirectory] zt-[pid]-$name
}

# ---- our remote_bitbang server, for the suites that drive a remote board ----

set ::rbbServer [expr {[info exists ::env(ZELTCL_RBB_SERVER)] ? $::env(ZELTCL_RBB_SERVER) : ""}]
testConstraint rbbServer [expr {$::rbbServer ne "" && [file executable $::rbbServer]}]
namespace eval ::rbb {}

proc ::rbb::code {n} {
    list ZEL_FAILURE $n [dict get {7 ZEL_RESULT_CODE_READ_WRITE_ERROR 10 ZEL_RESULT_CODE_NO_ATTACHED_CABLE} $n]
}

# Starts the server with `args` (board options); returns {channel port}.
# Gives up after five seconds.
proc ::rbb::start {args} {
    set chan [open |[list $::rbbServer --port 0 {*}$args 2>/dev/null] r]
    fconfigure $chan -blocking 0
    set deadline [expr {[clock milliseconds] + 5000}]
    while {[gets $chan line] < 0} {
        if {[eof $chan] || [clock milliseconds] > $deadline} {
            ::rbb::stop [list $chan 0]
            error "the server did not start"
        }
        after 10
    }
    if {![regexp {^listening on 127\.0\.0\.1:(\d+)$} $line -> port]} {
        ::rbb::stop [list $chan 0]
        error "unexpected first line from the server: $line"
    }
    list $chan $port
}

# Signals the server and waits for it to end (a blocking close waits).
proc ::rbb::stop {server {signal TERM}} {
    set chan [lindex $server 0]
    catch {exec kill -$signal {*}[pid $chan]}
    catch {fconfigure $chan -blocking 1}
    catch {close $chan}
}

proc ::rbb::options {server} { list host=127.0.0.1 port=[lindex $server 1] timeout=2000 }
