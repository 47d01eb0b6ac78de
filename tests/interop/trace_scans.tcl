# Known scans on a traced demo board, and their check against what sigrok's
# JTAG decoder reads from the trace.
#   ZELTCL_LIBRARY=... tclsh trace_scans.tcl scan EXPECTED TARGET OPTION...
#       opens TARGET (virtual, or remote_bitbang on a server that traces)
#       with the options, makes the scans and writes what the decoder must
#       find into EXPECTED
#   tclsh trace_scans.tcl check EXPECTED TRACE.vcd
#       decodes TRACE.vcd with sigrok-cli and compares; exit status 1 and
#       the differences on a mismatch
#   tclsh trace_scans.tcl same TRACE.vcd OTHER.vcd
#       whether two files hold the same changes of the same variables, as
#       another writer (GTKWave's fst2vcd) words them

# A bit string as the decoder prints it: bit 0 (the first shifted) rightmost.
proc bitsOf {hex count} {
    set bits ""
    foreach digit [split $hex ""] { append bits [format %04b [expr {"0x$digit"}]] }
    string range [string repeat 0 $count]$bits end-[expr {$count - 1}] end
}

proc decoderLine {kind bits} {
    format "%s: %s (0x%llx), %d bits" $kind $bits [expr {"0b0$bits"}] [string length $bits]
}

proc scan {expected target options} {
    load $::env(ZELTCL_LIBRARY) Zeljtagtcl
    namespace path ::lumenhawk
    set h [zeljtag_session create 0]
    zeljtag_target open $h $target 0 $options
    set lines {}
    # The state after each command, for the decoder's state sequence.
    set states {}
    # Register, bit count, TDI as hex: short scans go an edge at a time on
    # the board, long ones a word at a time.
    set random [string repeat 3C96A5F0E1D2B487 16]
    foreach {register count tdi} [list ir 18 3FFFF dr 3 5 dr 3 2 ir 18 00411 dr 96 0 \
                                      ir 18 3FFFF dr 1000 [string range $random end-249 end] ir 18 2A5C3] {
        set tdo [zeljtag_tap shift_chain_[string tolower $register] $h 0 1 0 $count $tdi]
        set kind [string toupper $register]
        lappend lines [decoderLine "$kind TDI" [bitsOf $tdi $count]] [decoderLine "$kind TDO" [bitsOf $tdo $count]]
        lappend states [lindex [zeljtag_target get_option $h state 64] 0]
        # A wait between scans shows as time, TCK stopped.
        zeljtag_tap navigate $h 1 2 25
        lappend states [lindex [zeljtag_target get_option $h state 64] 0]
    }
    zeljtag_session destroy $h
    set f [open $expected w]
    puts $f [list $lines $states]
    close $f
}

# sigrok-cli's annotations of the trace, "jtag-1: " taken off.
proc decode {trace annotations} {
    set lines [exec sigrok-cli -i $trace -P jtag:tdi=tdi:tdo=tdo:tck=tck:tms=tms -A jtag=$annotations 2>/dev/null]
    lmap line [split $lines \n] { regsub {^jtag-1: } $line "" }
}

# The TAP state of each device after every rising TCK edge, from the
# trace's string variables: a list per edge.
proc tracedStates {trace} {
    set f [open $trace]
    set text [read $f]
    close $f
    set ids {}
    set tck ""
    foreach {- id name} [regexp -all -inline {\$var \w+ 1 (\S+) (\S+) \$end} $text] {
        if {$name eq "tck"} { set tck $id }
        if {[string match tap* $name]} { dict set ids $id [string range $name 3 end] }
    }
    set now [lrepeat [dict size $ids] ""]
    set edges {}
    set risen 0
    # A state changes with the rising edge, at the same time stamp.
    foreach line [split $text \n] {
        if {[string index $line 0] eq "#"} {
            if {$risen} { lappend edges $now }
            set risen 0
        } elseif {$line eq "1$tck"} {
            set risen 1
        } elseif {[regexp {^s(\S+) (\S+)$} $line - state id]} {
            lset now [dict get $ids $id] [string toupper $state]
        }
    }
    if {$risen} { lappend edges $now }
    return $edges
}

proc squeeze {items} {
    set out {}
    foreach i $items { if {[lindex $out end] ne $i} { lappend out $i } }
    return $out
}

proc check {expected trace} {
    set f [open $expected]
    lassign [read $f] lines states
    close $f
    set failed 0
    # The scans: the last ones the decoder found are the script's (the
    # open's chain detection comes before them).
    set decoded [decode $trace bitstring-tdi:bitstring-tdo]
    set found [lrange $decoded end-[expr {[llength $lines] - 1}] end]
    foreach want $lines got $found {
        if {$want ne $got} {
            puts "scan differs:\n  the script: $want\n  sigrok:     $got"
            set failed 1
        }
    }
    # The states: sigrok's decoder follows TMS on its own from an assumed
    # Run-Test/Idle, so its sequence counts from its first Test-Logic-Reset.
    # It names the state between two rising edges: the trace's state after
    # each edge but the last.
    set edges [tracedStates $trace]
    foreach e $edges {
        if {[llength [lsort -unique $e]] != 1} {
            puts "the devices' TAP states differ on a shared TMS: $e"
            set failed 1
            break
        }
    }
    set ours [squeeze [lmap e [lrange $edges 0 end-1] { lindex $e 0 }]]
    set theirs [squeeze [decode $trace states]]
    set theirs [lrange $theirs [lsearch -exact $theirs TEST-LOGIC-RESET] end]
    if {$ours ne $theirs} {
        puts "state sequences differ:\n  the trace: $ours\n  sigrok:    $theirs"
        set failed 1
    }
    # Every state the script read back, in its order, among them.
    set at 0
    foreach s $states {
        set next [lsearch -exact -start $at $theirs [string toupper $s]]
        if {$next < 0} {
            puts "the script's state $s (after [expr {$at}] decoded states) is not in sigrok's sequence"
            set failed 1
            break
        }
        set at $next
    }
    puts "[llength $lines] scan lines and [llength $theirs] state changes compared"
    exit $failed
}

# A file's changes: per time stamp the sorted "name value" of each change.
proc changes {path} {
    set f [open $path]
    set text [read $f]
    close $f
    set names {}
    foreach {- id name} [regexp -all -inline {\$var \w+ \d+ (\S+) (\S+) \$end} $text] { dict set names $id $name }
    set body [string range $text [string first {$enddefinitions} $text] end]
    set out {}
    set now {}
    set time ""
    foreach line [split $body \n] {
        if {[regexp {^#(\d+)$} $line - t]} {
            if {[llength $now]} { lappend out [list $time [lsort $now]] }
            set time $t
            set now {}
        } elseif {[regexp {^s(\S+) (\S+)$} $line - value id] || [regexp {^([01xz])(\S+)$} $line - value id]} {
            lappend now "[dict get $names $id] $value"
        }
    }
    if {[llength $now]} { lappend out [list $time [lsort $now]] }
    return $out
}

proc same {trace other} {
    set ours [changes $trace]
    set theirs [changes $other]
    foreach a $ours b $theirs {
        if {$a ne $b} {
            puts "the files differ:\n  $trace: $a\n  $other: $b"
            exit 1
        }
    }
    puts "[llength $ours] time stamps alike"
    exit 0
}

lassign $argv mode expected
switch -- $mode {
    scan { scan $expected [lindex $argv 2] [lrange $argv 3 end] }
    check { check $expected [lindex $argv 2] }
    same { same $expected [lindex $argv 2] }
    default { error "usage: trace_scans.tcl scan|check|same ..." }
}
