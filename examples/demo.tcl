# Loads the extension and shows what it offers.
package require zeljtagtcl
puts "zeljtagtcl [package present zeljtagtcl]: $zeltcl_version"
foreach cmd [lsort [info commands ::lumenhawk::zeljtag_*]] { puts "  $cmd" }
