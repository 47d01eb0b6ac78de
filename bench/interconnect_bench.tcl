# The interconnect test of a generated board over the virtual cable: two
# devices of 1000 bidirectional pins each, 1000 nets joining pin i of one
# to pin i of the other. Prints "nets N ms T" (the median of 5 runs), or
# fails when the test does not pass on the sound board or misses a fault.
#   TCLLIBPATH=BUILD tclsh bench/interconnect_bench.tcl ?NETS?
package require zeljtag::bscan

set nets [expr {$argc ? [lindex $argv 0] : 1000}]
set dir [file join [pwd] bench-interconnect-[pid]]
file mkdir $dir

proc bsdl {entity idcode n} {
    set last [expr {$n - 1}]
    set pins [join [lmap i [lsearch -all [lrepeat $n x] x] { string cat P $i }] ", "]
    set cells {}
    for {set i 0} {$i < $n} {incr i} {
        set c [expr {3 * $i}]
        lappend cells "$c (BC_1, *, control, 0)" "[expr {$c + 1}] (BC_1, IO($i), output3, X, $c, 0, Z)" \
            "[expr {$c + 2}] (BC_1, IO($i), input, X)"
    }
    binary scan [binary format I $idcode] B32 id
    return "entity $entity is
  generic (PHYSICAL_PIN_MAP : string := \"PKG\");
  port (TCK, TMS, TDI : in bit; TDO : out bit; IO : inout bit_vector(0 to $last));
  use STD_1149_1_2001.all;
  attribute PIN_MAP of $entity : entity is PHYSICAL_PIN_MAP;
  constant PKG : PIN_MAP_STRING := \"TCK:T1, TMS:T2, TDI:T3, TDO:T4, IO:($pins)\";
  attribute TAP_SCAN_IN of TDI : signal is true;
  attribute TAP_SCAN_MODE of TMS : signal is true;
  attribute TAP_SCAN_OUT of TDO : signal is true;
  attribute TAP_SCAN_CLOCK of TCK : signal is (10.0e6, BOTH);
  attribute INSTRUCTION_LENGTH of $entity : entity is 4;
  attribute INSTRUCTION_OPCODE of $entity : entity is
    \"EXTEST (0000), SAMPLE (0001), IDCODE (0010), BYPASS (1111)\";
  attribute INSTRUCTION_CAPTURE of $entity : entity is \"0001\";
  attribute IDCODE_REGISTER of $entity : entity is \"$id\";
  attribute BOUNDARY_LENGTH of $entity : entity is [expr {3 * $n}];
  attribute BOUNDARY_REGISTER of $entity : entity is
    \"[join $cells ",\" &\n    \""]\";
end $entity;
"
}

proc write {path text} {
    set f [open $path w]
    puts -nonewline $f $text
    close $f
}

try {
    write [file join $dir a.bsd] [bsdl GEN_A 0x1000A025 $nets]
    write [file join $dir b.bsd] [bsdl GEN_B 0x1000B025 $nets]
    write [file join $dir board.net] [join [lmap i [lsearch -all [lrepeat $nets x] x] {
        string cat "N$i 0.IO($i) 1.IO($i)"
    }] \n]
    set netlist [zeljtag::bscan::read_netlist [file join $dir board.net]]
    set times {}
    foreach fault {{} fault=short:N3,N7} {
        set options [list bsdl=[file join $dir a.bsd] bsdl=[file join $dir b.bsd] nets=[file join $dir board.net]]
        if {$fault ne ""} { lappend options $fault }
        set h [::lumenhawk::zeljtag_session create 0]
        ::lumenhawk::zeljtag_target open $h virtual 0 {*}$options
        zeljtag::bscan::attach $h [file join $dir a.bsd] [file join $dir b.bsd]
        set runs [expr {$fault eq "" ? 5 : 1}]
        for {set i 0} {$i < $runs} {incr i} {
            set t [lindex [time {set r [zeljtag::bscan::interconnect $h $netlist]}] 0]
            if {$fault eq ""} { lappend times $t }
        }
        ::lumenhawk::zeljtag_session destroy $h
        set want [expr {$fault eq "" ? {} : {{short {N3 N7}}}}]
        if {[dict get $r faults] ne $want} {
            error "board [expr {$fault eq "" ? "sound" : $fault}]: found [dict get $r faults], not $want"
        }
    }
    puts "nets $nets patterns [dict get $r patterns] ms [format %.1f [expr {[lindex [lsort -real $times] 2] / 1e3}]]"
} finally {
    file delete -force $dir
}
