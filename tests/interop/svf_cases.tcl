# Makes the cases of the SVF peer test: for each file, a copy that must pass,
# and copies with one TDO bit changed (under its MASK) in the first, a middle
# and the last checked scan, each of which must fail at the line of that
# scan's ';'. Prints "CASE-FILE pass" or "CASE-FILE fail LINE" per case.
#   tclsh svf_cases.tcl OUTDIR FILE...
set files [lassign $argv outdir]

# Statements of an SVF text: {start end line}, from its first character
# that is no comment or space to its ';' and the line of that ';'.
proc statements {text} {
    set out {}
    set start -1
    set line 1
    set n [string length $text]
    for {set i 0} {$i < $n} {incr i} {
        set c [string index $text $i]
        if {$c eq "!" || ($c eq "/" && [string index $text [expr {$i + 1}]] eq "/")} {
            set e [string first \n $text $i]
            if {$e < 0} break
            set i [expr {$e - 1}]
        } elseif {$c eq "\n"} {
            incr line
        } elseif {$c eq ";"} {
            lappend out [list $start $i $line]
            set start -1
        } elseif {$start < 0 && ![string is space $c]} {
            set start $i
        }
    }
    return $out
}

# The text with bit `bit` of the ( ) value after `keyword` changed, within
# the statement [start, end]; every character but one digit stays put.
proc flipBit {text start end keyword bit} {
    set body [string range $text $start $end]
    if {![regexp -indices -nocase "\\m$keyword\\s*\\((\[^)\]*)\\)" $body -> value]} { return "" }
    set at [expr {$start + [lindex $value 1]}]
    set digit 0
    for {} {$at >= $start} {incr at -1} {
        set c [string index $text $at]
        if {[string is space $c]} continue
        if {$digit == $bit / 4} {
            set v [expr {[scan $c %x] ^ (1 << ($bit % 4))}]
            return [string replace $text $at $at [format %X $v]]
        }
        incr digit
    }
    return ""
}

# The lowest bit the statement's MASK checks (0 without a MASK: a new length
# makes it all ones).
proc checkedBit {body} {
    if {![regexp -nocase {\mMASK\s*\(([^)]*)\)} $body -> mask]} { return 0 }
    set mask [string map {" " "" "\n" "" "\r" "" "\t" ""} $mask]
    set bits [string length $mask]
    for {set b 0} {$b < 4 * $bits} {incr b} {
        if {([scan [string index $mask end-[expr {$b / 4}]] %x] >> ($b % 4)) & 1} { return $b }
    }
    return -1
}

foreach file $files {
    set f [open $file]
    set text [read $f]
    close $f
    set name [file rootname [file tail $file]]
    set copy [file join $outdir $name.svf]
    set f [open $copy w]
    puts -nonewline $f $text
    close $f
    puts "$copy pass"
    set checked {}
    foreach s [statements $text] {
        lassign $s start end
        set body [string range $text $start $end]
        if {[regexp -nocase {^S[ID]R\M} $body] && [regexp -nocase {\mTDO\s*\(} $body]} { lappend checked $s }
    }
    set n [llength $checked]
    if {$n == 0} continue
    foreach k [lsort -unique -integer [list 0 [expr {$n / 2}] [expr {$n - 1}]]] {
        lassign [lindex $checked $k] start end line
        set bit [checkedBit [string range $text $start $end]]
        if {$bit < 0} continue
        set changed [flipBit $text $start $end TDO $bit]
        if {$changed eq ""} { error "$file: no TDO value in the statement at line $line" }
        set case [file join $outdir $name.scan$k.svf]
        set f [open $case w]
        puts -nonewline $f $changed
        close $f
        puts "$case fail $line"
    }
}
