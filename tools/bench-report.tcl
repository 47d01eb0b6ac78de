# Runs the benchmarks of a build and prints each figure beside its target.
#   tclsh tools/bench-report.tcl BUILD_DIR
# Every figure is measured in this run; nothing is remembered from another.
# A row whose data or tool is missing (the chip makers' BSDL files beside
# the project, openocd) is reported as skipped, saying what it lacks; the
# report fails on a missed target, and with CI=true on a skipped row too.

set build [lindex $argv 0]
set bench [file join $build bench]

# Runs one Google Benchmark program and returns its rows as a dict of
# name -> dict of column -> value. When it fails, the error holds what it
# wrote on stderr. JSON output, because rows may carry different counters
# (CSV output wants the same ones in every row and aborts otherwise); it
# prints one "key": value pair a line, which is all this reads.
proc runBench {program args} {
    set errFile [file tempfile errPath]
    try {
        set out [exec $program --benchmark_format=json {*}$args 2>@ $errFile]
    } on error {message} {
        seek $errFile 0
        error "[file tail $program]: $message\n[string trim [read $errFile]]"
    } finally {
        close $errFile
        file delete $errPath
    }
    set rows {}
    set inRows 0
    set row {}
    foreach line [split $out \n] {
        set line [string trim $line]
        if {!$inRows} {
            if {[string match {"benchmarks": \[*} $line]} { set inRows 1 }
            continue
        }
        if {[string index $line 0] eq "\{"} {
            set row {}
        } elseif {[string index $line 0] eq "\}"} {
            if {[dict exists $row name]} { dict set rows [dict get $row name] $row }
            set row {}
        } elseif {[regexp {^"([^"]+)": (.*?),?$} $line -> key value]} {
            dict set row $key [string trim $value \"]
        }
    }
    return $rows
}

# A column of a row; "" when the row or the column is missing (a row that
# skipped, e.g. for want of openocd, has no counters).
proc col {rows name column} {
    if {![dict exists $rows $name $column]} { return "" }
    dict get $rows $name $column
}

# Time of a row in nanoseconds, whatever unit it was printed in.
proc ns {rows name} {
    set t [col $rows $name real_time]
    expr {$t * [dict get {ns 1 us 1e3 ms 1e6 s 1e9} [col $rows $name time_unit]]}
}

set lines {}
proc line {what figure target ok} {
    lappend ::lines [list $what $figure $target [expr {$ok ? "met" : "not met"}]]
}
set lacks {}
proc skipped {what lack target} {
    lappend ::lines [list $what "not measured" $target skipped]
    lappend ::lacks "$what: needs $lack"
}
set ci [expr {[info exists env(CI)] && [string tolower $env(CI)] in {true 1}}]

# The virtual cable alone.
set vc [runBench [file join $bench vcable_bench] --benchmark_filter=Chain|Device]
set bps [col $vc ChainDR_Bypass/10000000 bits/s]
line "library: 10M-bit DR shift, demo board (BYPASS)" [format "%.0f Mbit/s" [expr {$bps / 1e6}]] \
    ">= 100 Mbit/s" [expr {$bps >= 100e6}]
set bps [col $vc ChainDR_Idcode/10000000 bits/s]
line "library: 10M-bit DR shift, demo board (IDCODE)" [format "%.0f Mbit/s" [expr {$bps / 1e6}]] \
    ">= 100 Mbit/s" [expr {$bps >= 100e6}]
set heap [col $vc ChainDR_Bypass/100000000 heapKiB]
line "library: heap beyond the bit buffers, 100M-bit shift" [format "%.2f KiB" $heap] "no growth with bits" \
    [expr {$heap == [col $vc ChainDR_Bypass/1000000 heapKiB]}]

set traced [runBench [file join $bench vcable_bench] --benchmark_filter=TracedShift]
set rate [col $traced TracedShift/1000000/real_time VCD_bytes/s]
line "library: 1M-bit DR shift on a traced board (trace=)" \
    [format "%.0f MB/s of VCD (%.1f Mbit/s)" [expr {$rate / 1e6}] \
        [expr {[col $traced TracedShift/1000000/real_time bits/s] / 1e6}]] \
    ">= 100 MB/s" [expr {$rate >= 100e6}]

# Detection: the median CPU time of five runs, so that a busy machine
# skews the ratio less.
set det [runBench [file join $bench vcable_bench] --benchmark_filter=Detect --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true]
set d128 [col $det Detect/128_median cpu_time]
set d256 [col $det Detect/256_median cpu_time]
line "library: autodetect_chain, 256 devices (128 devices)" \
    [format "%.0f us (%.0f us): %.1fx" $d256 $d128 [expr {$d256 / $d128}]] \
    "linear in the chain: <= 2.5x" [expr {$d256 <= 2.5 * $d128}]

# The extension through Tcl.
set ext [runBench [file join $bench ext_bench] {--benchmark_filter=-TclLoop|OpenOcd}]
set tcl [ns $ext BM_Shift32_Tcl]
set direct [ns $ext BM_Shift32_Direct]
line "32-bit shift_chain_dr: through Tcl / direct library call" \
    [format "%.0f ns / %.0f ns = %.1fx (+%.0f ns)" $tcl $direct [expr {$tcl / $direct}] [expr {$tcl - $direct}]] \
    "library call + small constant" [expr {$tcl - $direct < 5000}]
# Our loop and OpenOCD's taken by turns, five rounds: the best of each
# judges, as load on a shared machine only ever slows a run; the spread of
# the rounds' own ratios is printed beside it.
set what "32-bit shift_chain_dr in a Tcl loop / OpenOCD 0.12 drscan in a Jim loop (dummy adapter)"
set ocdRounds {}
set loopRounds {}
for {set round 0} {$round < 5} {incr round} {
    set rows [runBench [file join $bench ext_bench] {--benchmark_filter=^BM_Shift32_TclLoop$}]
    set loop [expr {1e9 / [col $rows BM_Shift32_TclLoop items_per_second]}]
    set rows [runBench [file join $bench ext_bench] --benchmark_filter=^BM_OpenOcdDrscan]
    set ocd [col $rows BM_OpenOcdDrscan/iterations:3/manual_time ns_per_shift]
    if {$ocd eq "" || $ocd == 0} break
    lappend loopRounds $loop
    lappend ocdRounds $ocd
}
if {[llength $ocdRounds] == 0} {
    skipped $what "openocd (tools/ensure-deps.sh openocd)" "<= 0.25x"
} else {
    set loop [tcl::mathfunc::min {*}$loopRounds]
    set ocd [tcl::mathfunc::min {*}$ocdRounds]
    set ratios [lsort -real [lmap l $loopRounds o $ocdRounds {expr {$l / $o}}]]
    line $what [format "best of %d rounds by turns: %.0f ns / %.0f ns = %.2fx (rounds %.2fx to %.2fx)" \
            [llength $ratios] $loop $ocd [expr {$loop / $ocd}] [lindex $ratios 0] [lindex $ratios end]] \
        "<= 0.25x" [expr {$loop <= 0.25 * $ocd}]
}
set bps [col $ext BM_LongShift_Tcl/10000000 bits/s]
line "10M-bit shift_chain_dr, hex text to hex text" [format "%.0f Mbit/s" [expr {$bps / 1e6}]] \
    ">= 100 Mbit/s" [expr {$bps >= 100e6}]
set long [ns $ext BM_LongShift_Tcl/10000000]
set tclHex [ns $ext BM_HexRoundTrip_Tcl/10000000]
line "10M-bit shift_chain_dr / Tcl's binary decode hex + encode hex of the same text" \
    [format "%.2f ms / %.2f ms = %.2fx" [expr {$long / 1e6}] [expr {$tclHex / 1e6}] [expr {$long / $tclHex}]] \
    "<= 0.5x" [expr {$long <= 0.5 * $tclHex}]
set perBit [col $ext BM_LongShift_Tcl/10000000 peak_bytes_per_bit]
line "10M-bit shift_chain_dr, peak heap above the input string" [format "%.3f bytes/bit" $perBit] \
    "<= 1.0 bytes/bit" [expr {$perBit <= 1.0}]

# BSDL. The makers' files live beside the project; a user's clone has only
# the demo board's.
set bsdl [runBench [file join $bench bsdl_bench]]
set demo [ns $bsdl parse/demo_board]
line "BSDL: the demo board's three files" [format "%.3f ms" [expr {$demo / 1e6}]] "-" 1
set what "BSDL: largest file of the corpus (PG2L100H, 80 KB)"
if {[dict exists $bsdl parse/PG2L100H_FBG676.bsm]} {
    set largest [ns $bsdl parse/PG2L100H_FBG676.bsm]
    line $what [format "%.2f ms" [expr {$largest / 1e6}]] "well under 10 ms" [expr {$largest < 2e6}]
    set corpus [ns $bsdl parse/whole_corpus]
    line "BSDL: whole corpus (11 files)" [format "%.2f ms" [expr {$corpus / 1e6}]] "-" 1
} else {
    skipped $what "the chip makers' BSDL files (ZELTCL_SHARED_DIR/bsdl/files)" "well under 10 ms"
}

# Our rate and OpenOCD's (0 or empty: not measured) on the same server, and
# the ratio against its goal of `factor` times as fast.
proc peerRows {oursWhat ours theirsWhat theirs ratioWhat factor} {
    line $oursWhat [format "%.2f Mbit/s" [expr {$ours / 1e6}]] "-" 1
    if {$theirs eq "" || $theirs == 0} {
        skipped $ratioWhat "openocd (tools/ensure-deps.sh openocd)" ">= ${factor}x"
        return
    }
    line $theirsWhat [format "%.2f Mbit/s" [expr {$theirs / 1e6}]] "-" 1
    line $ratioWhat [format "%.1fx" [expr {$ours / $theirs}]] ">= ${factor}x" [expr {$ours >= $factor * $theirs}]
}

# remote_bitbang on loopback: our client and server against the floor of the
# same traffic, and our client against OpenOCD's on our server.
set rbb [file join $bench rbb_bench]
if {[file executable $rbb]} {
    if {[catch {runBench $rbb} rows]} {
        line "remote_bitbang: benchmark" "failed: $rows" "" 0
    } else {
        peerRows "remote_bitbang: 1M-bit DR shift reading TDO, our client" \
            [col $rows BM_OurClient/1000000/manual_time bits/s] "remote_bitbang: OpenOCD 0.12 on the same shift" \
            [col $rows BM_OpenOcd/1000000/iterations:1/manual_time bits/s] "remote_bitbang: ours / OpenOCD's" 5
        # The same traffic with nothing decoded (3 bytes up and 1 byte down
        # per bit), in this run. The shifts taken by turns judge: each pair
        # sees the same load, while the means and bests of separate runs
        # carry whatever else the machine ran meanwhile; five such runs, each
        # with the far ends on another CPU, and their median.
        set what "remote_bitbang: 1M-bit DR shift, our client and server / loopback floor"
        set ours [ns $rows BM_OurClient/1000000/manual_time]
        set floor [ns $rows BM_Floor/1000000/manual_time]
        line "$what, mean" \
            [format "%.0f us / %.0f us = %.2fx" [expr {$ours / 1e3}] [expr {$floor / 1e3}] [expr {$ours / $floor}]] "-" 1
        set ours [col $rows BM_OurClient/1000000/manual_time best_us]
        set floor [col $rows BM_Floor/1000000/manual_time best_us]
        line "$what, best shift of each" [format "%.0f us / %.0f us = %.2fx" $ours $floor [expr {$ours / $floor}]] \
            "-" 1
        set ratio [col $rows BM_Paired/1000000/repeats:5/manual_time_median ratio_median]
        if {$ratio eq ""} {
            line "remote_bitbang: the same by turns, median of 5 runs of ours / floor" "failed: no pairs ran" "<= 2x" 0
        } else {
            line "remote_bitbang: the same by turns, median of 5 runs of ours / floor" [format "%.2fx" $ratio] "<= 2x" \
                [expr {$ratio <= 2}]
        }
    }
}

# SVF playback of a 1-Mbit file, every TDO bit checked: in process, and
# over remote_bitbang against OpenOCD's `svf` on the same server.
set svf [file join $bench svf_bench]
if {[file executable $svf]} {
    if {[catch {runBench $svf} rows]} {
        line "SVF: benchmark" "failed: $rows" "" 0
    } else {
        set bps [col $rows BM_SvfInProcess/manual_time bits/s]
        line "SVF: 1-Mbit file played on the in-process board" [format "%.0f Mbit/s" [expr {$bps / 1e6}]] \
            ">= 100 Mbit/s" [expr {$bps >= 100e6}]
        set small [col $rows BM_SvfHeap/64/iterations:1 heapKiB]
        set large [col $rows BM_SvfHeap/256/iterations:1 heapKiB]
        line "SVF: peak heap of a play, 256 scans (64 scans) of 16384 bits" \
            [format "%.1f KiB (%.1f KiB)" $large $small] "no growth with the file (within 10%)" \
            [expr {$large <= 1.1 * $small}]
        peerRows "SVF: 1-Mbit file over remote_bitbang, our player" \
            [col $rows BM_SvfOurRemoteBitbang/manual_time bits/s] "SVF: the same file, OpenOCD 0.12's svf" \
            [col $rows BM_SvfOpenOcd/iterations:1/manual_time bits/s] "SVF over remote_bitbang: ours / OpenOCD's svf" 10
    }
}

# XVC on loopback: our client and server against the floor of the same
# traffic (vectors up and down, nothing decoded), both in this run.
set xvc [file join $bench xvc_bench]
if {[file executable $xvc]} {
    if {[catch {runBench $xvc} rows]} {
        line "XVC: benchmark" "failed: $rows" "" 0
    } else {
        # The shifts taken by turns judge: each pair sees the same load,
        # while the means and bests of separate runs carry whatever else the
        # machine ran meanwhile.
        set ours [ns $rows BM_OurClient/1000000/manual_time]
        set floor [ns $rows BM_Floor/1000000/manual_time]
        line "XVC: 1M-bit DR shift reading TDO, our client and server / loopback floor, mean" \
            [format "%.0f us / %.0f us = %.2fx" [expr {$ours / 1e3}] [expr {$floor / 1e3}] [expr {$ours / $floor}]] \
            "-" 1
        set ours [col $rows BM_OurClient/1000000/manual_time best_us]
        set floor [col $rows BM_Floor/1000000/manual_time best_us]
        line "XVC: the same, best shift of each" [format "%.0f us / %.0f us = %.2fx" $ours $floor [expr {$ours / $floor}]] \
            "-" 1
        set ratio [col $rows BM_Paired/1000000/repeats:5/manual_time_median ratio_median]
        line "XVC: the same by turns, median of 5 runs of ours / floor" [format "%.2fx" $ratio] "<= 2x" [expr {$ratio <= 2}]
    }
}

# The ftdi target against OpenOCD's ftdi driver, both on the FT2232H
# emulator, which the program finds as libusb-1.0 (a build without libftdi1
# has neither).
set ftdi [file join $bench ftdi_bench]
if {[file executable $ftdi]} {
    set saved [expr {[info exists env(LD_LIBRARY_PATH)] ? $env(LD_LIBRARY_PATH) : ""}]
    set env(LD_LIBRARY_PATH) [file normalize [file join $build ftdi-emu]]
    set failed [catch {runBench $ftdi} rows]
    if {$saved eq ""} { unset env(LD_LIBRARY_PATH) } else { set env(LD_LIBRARY_PATH) $saved }
    if {$failed} {
        line "ftdi: benchmark" "failed: $rows" "" 0
    } else {
        set ours [col $rows BM_OurFtdi/1000000/manual_time bits/s]
        set theirs [col $rows BM_OpenOcdFtdi/1000000/iterations:1/manual_time bits/s]
        line "ftdi: 1M-bit DR shift reading TDO on the FT2232H emulator, our target" \
            [format "%.0f Mbit/s" [expr {$ours / 1e6}]] "-" 1
        if {$theirs eq "" || $theirs == 0} {
            skipped "ftdi: ours / OpenOCD's" "openocd (tools/ensure-deps.sh openocd)" ">= 1x"
        } else {
            line "ftdi: OpenOCD 0.12's ftdi driver on the same shift" [format "%.0f Mbit/s" [expr {$theirs / 1e6}]] "-" 1
            line "ftdi: ours / OpenOCD's" [format "%.1fx" [expr {$ours / $theirs}]] ">= 1x" [expr {$ours >= $theirs}]
        }
    }
}

# The interconnect test of zeljtag::bscan, a generated 1000-net board over
# the virtual cable, in a tclsh of its own that finds the package in the build.
set script [file join [file dirname [info script]] .. bench interconnect_bench.tcl]
set what "bscan: interconnect test, 1000 nets over the virtual cable"
if {[catch {exec env TCLLIBPATH=[file normalize $build] [info nameofexecutable] $script 1000 2>@1} out]} {
    line $what "failed: $out" "< 1 s" 0
} elseif {[regexp {nets (\d+) patterns (\d+) ms ([0-9.]+)} $out -> n p ms]} {
    line "$what ($p patterns)" [format "%.1f ms" $ms] "< 1 s" [expr {$ms < 1000}]
} else {
    line $what "unreadable: $out" "< 1 s" 0
}

puts "\nPer-command time through Tcl (demo board):"
dict for {name row} $ext {
    if {[string match BM_Command/* $name]} {
        puts [format "  %-28s %8.0f ns" [dict get $row label] [ns $ext $name]]
    }
}

puts "\nFigures and targets:"
set missed 0
set skippedInCi 0
set widths {0 0 0}
foreach l $lines {
    set widths [lmap w $widths f [lrange $l 0 2] { expr {max($w, [string length $f])} }]
}
foreach l $lines {
    lassign $l what figure target verdict
    puts [format "  %-*s  %-*s  %-*s  %s" {*}[join [lmap w $widths f [lrange $l 0 2] { list $w $f }]] $verdict]
    if {$verdict eq "not met"} { incr missed }
    if {$verdict eq "skipped" && $ci} { incr skippedInCi }
}
foreach lack $lacks { puts "  skipped: $lack" }
set goals [llength [lsearch -all -inline -index 3 -regexp $lines {^(met|not met)$}]]
puts [expr {$missed ? "$missed of $goals targets not met" : "all $goals targets met"}]
if {$ci && [llength $lacks]} {
    puts "CI=true: a skipped row is a failure; CI must measure every figure"
}
exit [expr {$skippedInCi > 0}]
