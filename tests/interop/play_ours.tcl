# Plays each SVF file with ::zeljtag::svf::play on a board of its own and
# prints "FILE pass" or "FILE fail LINE" (or "FILE error MESSAGE").
#   ZELTCL_LIBRARY=... tclsh play_ours.tcl TARGET OPTIONS FILE...
# With target remote_bitbang the options name the server; the caller gives
# one file per server, since a server keeps its board between clients.
lappend auto_path [file dirname $env(ZELTCL_LIBRARY)]
package require zeljtag::svf
set files [lassign $argv target options]
proc quiet {handle type text} {}

foreach file $files {
    set h [::lumenhawk::zeljtag_session create quiet]
    ::lumenhawk::zeljtag_target open $h $target 0 $options
    try {
        ::zeljtag::svf::play $h $file
        puts "$file pass"
    } trap {ZEL_FAILURE 7} {message} {
        if {![regexp {:(\d+): TDO mismatch} $message -> line]} { error $message }
        puts "$file fail $line"
    } on error {message} {
        puts "$file error $message"
    } finally {
        ::lumenhawk::zeljtag_session destroy $h
    }
}
