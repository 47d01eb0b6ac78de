# Runs every tcltest suite in this folder, each in its own interpreter, and
# exits non-zero when any test fails (runAllTests returns 1 then).
package require tcltest 2.5
namespace import ::tcltest::*
configure -testdir [file dirname [file normalize [info script]]] -singleproc 0 {*}$argv
exit [runAllTests]
