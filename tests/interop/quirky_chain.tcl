# Opens our server's board through the extension's remote_bitbang target,
# prints the chain as the open and autodetect_chain 0 find it ("open:" and
# "detect:" lines of IDCODE and IR length, device 0 first) and each
# Warning, then leaves a 1 in every BYPASS register, as a script's scans
# may, for whoever comes next.
#   ZELTCL_LIBRARY=.../libZelJtagTcl.so tclsh quirky_chain.tcl PORT
load $env(ZELTCL_LIBRARY) Zeljtagtcl
namespace path ::lumenhawk

proc router {handle type text} {
    if {$type == 512} { puts "warning: $text" }
}
proc chain {h} {
    set devices {}
    for {set k 0} {$k < [zeljtag_tap get_device_count $h]} {incr k} {
        lappend devices "[zeljtag_tap get_device_idcode $h $k] [zeljtag_tap get_irlength $h $k]"
    }
    join $devices ", "
}

set h [zeljtag_session create router]
zeljtag_target open $h remote_bitbang 0 host=127.0.0.1 port=[lindex $argv 0]
puts "open: [chain $h]"
zeljtag_tap autodetect_chain $h 0
puts "detect: [chain $h]"
set irBits 0
for {set k 0} {$k < [zeljtag_tap get_device_count $h]} {incr k} { incr irBits [zeljtag_tap get_irlength $h $k] }
zeljtag_tap shift_chain_ir $h 0 1 0 $irBits [string repeat F [expr {($irBits + 3) / 4}]]
zeljtag_tap shift_chain_dr $h 0 1 0 8 FF
zeljtag_session destroy $h
