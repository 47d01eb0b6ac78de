# Shared fixtures of the tcltest suites. Each suite sources this file.
package require tcltest 2.5
namespace import ::tcltest::*

if {![info exists ::env(ZELTCL_LIBRARY)]} {
    error "ZELTCL_LIBRARY must name the built libZelJtagTcl.so (ctest sets it)"
}
if {[info commands ::lumenhawk::zeljtag_session] eq ""} {
    load $::env(ZELTCL_LIBRARY) Zeljtagtcl
}
set ::shared [expr {[info exists ::env(ZELTCL_SHARED_DIR)] ? $::env(ZELTCL_SHARED_DIR) : ""}]
