# zeljtag::bscan: boundary scan by pin name, over the five commands of the
# zeljtagtcl extension. doc/bscan.md describes the commands.
package require Tcl 8.6-
package require zeljtagtcl

namespace eval ::zeljtag::bscan {
    variable version 1.0
}

# The module of the running Tcl: the 8.6 and Tcl 9 builds install side by side.
apply {{dir version} {
    if {[package vsatisfies [package provide Tcl] 9-]} {
        load [file join $dir libtcl9zelbscan$version.so] Zelbscan
    } else {
        load [file join $dir libZelBscanTcl.so] Zelbscan
    }
}} [file dirname [file normalize [info script]]] $::zeljtag::bscan::version

namespace eval ::zeljtag::bscan {
    namespace export model
    namespace ensemble create

    # The model of a device from a BSDL file: read_bsdl's dict.
    proc model {path {package ""}} {
        if {$package eq ""} {
            return [read_bsdl $path]
        }
        return [read_bsdl $path $package]
    }
}

package provide zeljtag::bscan $::zeljtag::bscan::version
