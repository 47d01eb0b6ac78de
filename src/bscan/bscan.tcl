# zeljtag::bscan: boundary scan by pin name, over the five commands of the
# zeljtagtcl extension, so it runs the same on every cable. doc/bscan.md
# describes the commands.
package require Tcl 8.6-
package require zeljtagtcl

namespace eval ::zeljtag::bscan {
    variable version 1.0
    # Models by upper-case entity name: the demo board's, then each add_bsdl.
    variable models {}
    # The chain of each attached session handle: a dict (see attach).
    variable chains {}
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
    namespace export model add_bsdl attach detach devices drive release extest sample read \
        read_netlist parse_netlist interconnect report
    namespace ensemble create -subcommands {model add_bsdl attach detach devices drive release extest sample
        read read_netlist parse_netlist interconnect report}

    proc Fail {message {code {}}} {
        return -code error -level 2 -errorcode [list ZELBSCAN {*}[expr {$code eq "" ? "USAGE" : $code}]] $message
    }

    # ---- models ----

    # The model of a device from a BSDL file: read_bsdl's dict.
    proc model {path {package ""}} {
        if {$package eq ""} {
            return [read_bsdl $path]
        }
        return [read_bsdl $path $package]
    }

    proc Register {m} {
        variable models
        dict set models [string toupper [dict get $m entity]] $m
    }
    foreach {name text} [demo_bsdl] {
        Register [parse_bsdl $name $text]
    }

    # Reads a BSDL file for attach to find by IDCODE, and gives it to the
    # session's device database. Returns the entity name.
    proc add_bsdl {h path {package ""}} {
        set m [model $path $package]
        OnSession $h ::lumenhawk::zeljtag_db parse_bsdl_file $h $path
        Register $m
        return [dict get $m entity]
    }

    # ---- the chain ----

    # Runs a command of the extension on session h whose other words are
    # sound: a word that is no session handle fails saying so, not with the
    # command's usage text.
    proc OnSession {h args} {
        if {[catch {{*}$args} result opts]} {
            if {[dict get $opts -errorcode] eq "NONE" && [string match "Usage: *" $result]} {
                Fail "'$h' is not a session handle"
            }
            return -options $opts $result
        }
        return $result
    }

    # What the package needs of a model: opcodes, cell counts, and per pin
    # (upper-case port bit) its output, control and input cells.
    proc Prepare {m} {
        set d [dict create model $m entity [dict get $m entity] irlength [dict get $m irlength] \
            length [dict get $m boundary_length]]
        foreach {key names} {extest {EXTEST} sample {SAMPLE/PRELOAD SAMPLE PRELOAD} bypass {BYPASS}} {
            set op ""
            foreach n $names {
                if {[dict exists $m instructions $n]} {
                    set op [lindex [dict get $m instructions $n] 0]
                    break
                }
            }
            # An X in an opcode is a don't-care bit: any value selects it.
            dict set d $key [string map {X 1 x 1} $op]
        }
        if {[dict get $d length] > 0 && ([dict get $d extest] eq "" || [dict get $d sample] eq "")} {
            Fail "[dict get $m entity] has a boundary register but no EXTEST or SAMPLE/PRELOAD" MODEL
        }
        # Base cells: safe values, X as 0.
        set base [lrepeat [dict get $d length] 0]
        set pins {}
        foreach c [dict get $m cells] {
            lassign $c number cell port function safe control disable result
            if {$safe eq "1"} { lset base $number 1 }
            if {$port eq "*"} continue
            set key [string toupper $port]
            if {![dict exists $pins $key]} {
                dict set pins $key [dict create port $port out -1 ctl -1 dis 0 in -1]
            }
            switch -- $function {
                input - clock - observe_only {
                    if {[dict get $pins $key in] < 0} { dict set pins $key in $number }
                }
                bidir - output2 - output3 {
                    if {$function eq "bidir" && [dict get $pins $key in] < 0} { dict set pins $key in $number }
                    if {[dict get $pins $key out] < 0} {
                        dict set pins $key out $number
                        dict set pins $key ctl $control
                        dict set pins $key dis [expr {$disable eq "1"}]
                    }
                }
            }
        }
        # Every output released: its control at the disable value; an output
        # that cannot be released drives 1, which a wired-AND net ignores.
        set controls {}
        dict for {key p} $pins {
            if {[dict get $p out] < 0} continue
            if {[dict get $p ctl] >= 0} {
                lset base [dict get $p ctl] [dict get $p dis]
                dict lappend controls [dict get $p ctl] $key
            } else {
                lset base [dict get $p out] 1
            }
        }
        set byPin {}
        set known {}
        dict for {key info} [dict get $m ports] {
            dict set known [string toupper $key] $key
            foreach pin [dict get $info pins] {
                dict set byPin [string toupper $pin] [string toupper $key]
            }
        }
        dict set d pins $pins
        dict set d byPin $byPin
        dict set d known $known
        dict set d controls $controls
        dict set d base $base
        return $d
    }

    # Loads the models of the session's chain, device 0 (nearest TDO)
    # first: each from the file given for it, or by its IDCODE through the
    # device database (for "" or no file). Detects the chain first when it
    # is not configured. Returns the entity names.
    proc attach {h args} {
        variable models
        variable chains
        set tap ::lumenhawk::zeljtag_tap
        if {[OnSession $h $tap get_device_count $h] == 0} {
            $tap autodetect_chain $h 1
        }
        set n [$tap get_device_count $h]
        if {[llength $args] > $n} {
            Fail "[llength $args] BSDL files for a chain of $n devices"
        }
        set devices {}
        set offset 0
        for {set k 0} {$k < $n} {incr k} {
            set file [lindex $args $k]
            if {$file ne ""} {
                set m [model $file]
            } else {
                set idcode [$tap get_device_idcode $h $k]
                if {[catch {::lumenhawk::zeljtag_db get_device_name_for_idcode $h $idcode} name]} {
                    Fail "device $k: IDCODE $idcode is not in the device database: give its BSDL file" MODEL
                }
                if {![dict exists $models [string toupper $name]]} {
                    Fail "device $k: no BSDL model of $name ($idcode): add it with add_bsdl or give its file" MODEL
                }
                set m [dict get $models [string toupper $name]]
            }
            if {[dict get $m irlength] != [$tap get_irlength $h $k]} {
                Fail "device $k: [dict get $m entity] has an IR of [dict get $m irlength] bits, the chain\
                    [$tap get_irlength $h $k]" MODEL
            }
            set d [Prepare $m]
            # A device without a boundary register sits in BYPASS: one bit.
            set bits [expr {max(1, [dict get $d length])}]
            dict set d offset $offset
            dict set d bits $bits
            incr offset $bits
            lappend devices $d
        }
        set image [ReleasedImage $devices]
        dict set chains $h [dict create devices $devices bits $offset image $image mode none captured {}]
        return [lmap d $devices { dict get $d entity }]
    }

    # A device's cells with every pin released; its BYPASS bit when it has none.
    proc Released {d} {
        if {[dict get $d length]} { return [dict get $d base] }
        return 0
    }

    # The whole chain's cells, every pin released.
    proc ReleasedImage {devices} {
        set image {}
        foreach d $devices { lappend image {*}[Released $d] }
        return $image
    }

    proc Chain {h} {
        variable chains
        if {![dict exists $chains $h]} {
            Fail "no chain attached to $h: call zeljtag::bscan::attach first" STATE
        }
        return [dict get $chains $h]
    }

    # Forgets the chain and resets the TAPs: every device back to its own function.
    proc detach {h} {
        variable chains
        if {[dict exists $chains $h]} {
            dict unset chains $h
            catch {::lumenhawk::zeljtag_tap navigate $h 0 0 0}
        }
        return
    }

    # {index entity} of each attached device.
    proc devices {h} {
        set k -1
        lmap d [dict get [Chain $h] devices] { list [incr k] [dict get $d entity] }
    }

    # Device index of DEV: an index, or an entity name only one device has.
    proc DeviceIndex {chain dev} {
        set devices [dict get $chain devices]
        if {[string is digit -strict $dev]} {
            if {$dev >= [llength $devices]} {
                Fail "device $dev out of range: the chain has [llength $devices] devices"
            }
            return [scan $dev %d]
        }
        set found {}
        set k 0
        foreach d $devices {
            if {[string equal -nocase [dict get $d entity] $dev]} { lappend found $k }
            incr k
        }
        if {[llength $found] == 0} { Fail "no device $dev in the chain" }
        if {[llength $found] > 1} { Fail "[llength $found] devices are $dev: name one by its index" }
        return [lindex $found 0]
    }

    # A device as messages and findings name it: its entity, or its index
    # where another device of the chain has the same entity.
    proc DevName {chain k} {
        set devices [dict get $chain devices]
        set entity [dict get [lindex $devices $k] entity]
        set same 0
        foreach d $devices { if {[string equal -nocase [dict get $d entity] $entity]} { incr same } }
        return [expr {$same == 1 ? $entity : $k}]
    }

    # {index pinInfo} of DEV PIN; PIN a port bit or a package pin. With
    # `cellless` set, a pin of the device that has no boundary cell gives
    # {ENTITY.PORT} instead of an error.
    proc Pin {chain dev pin {cellless 0}} {
        set k [DeviceIndex $chain $dev]
        set d [lindex [dict get $chain devices] $k]
        set key [string toupper $pin]
        if {![dict exists $d pins $key] && [dict exists $d byPin $key]} {
            set key [dict get $d byPin $key]
        }
        if {![dict exists $d pins $key]} {
            if {$cellless && [dict exists $d known $key]} {
                return [list "[DevName $chain $k].[dict get $d known $key]"]
            }
            Fail "[dict get $d entity] (device $k) has no boundary-scan pin $pin"
        }
        return [list $k [dict get $d pins $key]]
    }

    # ---- scans ----

    # Bits (a list, chain position 0 first) as the hex text of a shift.
    proc Hex {bits} {
        binary encode hex [string reverse [binary format b* [join $bits ""]]]
    }
    # The hex text of a shift of n bits as a string of 0 and 1, position 0 first.
    proc Bits {hex n} {
        binary scan [string reverse [binary decode hex $hex]] b$n bits
        return $bits
    }

    # Loads one instruction (extest, sample or bypass) into every device.
    proc LoadIr {h chain key} {
        set bits {}
        set total 0
        foreach d [dict get $chain devices] {
            set op [dict get $d [expr {[dict get $d length] ? $key : "bypass"}]]
            lappend bits {*}[split [string reverse $op] ""]
            incr total [string length $op]
        }
        ::lumenhawk::zeljtag_tap shift_chain_ir $h 0 1 0 $total [Hex $bits]
    }

    proc ShiftDr {h chain image} {
        set n [dict get $chain bits]
        Bits [::lumenhawk::zeljtag_tap shift_chain_dr $h 0 1 0 $n [Hex $image]] $n
    }

    # Into EXTEST with the image preloaded, so that no pin drives a stale value.
    proc EnterExtest {h} {
        variable chains
        set chain [Chain $h]
        if {[dict get $chain mode] ne "extest"} {
            LoadIr $h $chain sample
            ShiftDr $h $chain [dict get $chain image]
            LoadIr $h $chain extest
            dict set chains $h mode extest
        }
        return [dict get $chains $h]
    }

    # Applies the image in EXTEST and captures what every pin reads then.
    # Returns the levels as sample does.
    proc extest {h} {
        variable chains
        set chain [EnterExtest $h]
        ShiftDr $h $chain [dict get $chain image]
        dict set chains $h captured [ShiftDr $h $chain [dict get $chain image]]
        return [Levels $h]
    }

    # Samples every pin with SAMPLE/PRELOAD, leaving the devices to their
    # own function. Returns {DEV {PORT level ...} ...} of the pins that have
    # an input cell, DEV the device index; or one level for DEV PIN.
    proc sample {h args} {
        variable chains
        set chain [Chain $h]
        if {[llength $args] != 0 && [llength $args] != 2} {
            Fail {wrong # args: should be "zeljtag::bscan::sample h ?dev pin?"}
        }
        LoadIr $h $chain sample
        dict set chains $h mode sample
        dict set chains $h captured [ShiftDr $h $chain [dict get $chain image]]
        if {[llength $args] == 2} {
            return [read $h {*}$args]
        }
        return [Levels $h]
    }

    proc Levels {h} {
        set chain [Chain $h]
        set captured [dict get $chain captured]
        set k 0
        set out {}
        foreach d [dict get $chain devices] {
            set levels {}
            set offset [dict get $d offset]
            dict for {key p} [dict get $d pins] {
                if {[dict get $p in] >= 0} {
                    dict set levels [dict get $p port] [string index $captured [expr {$offset + [dict get $p in]}]]
                }
            }
            dict set out $k $levels
            incr k
        }
        return $out
    }

    # The level DEV PIN read at the last extest or sample.
    proc read {h dev pin} {
        set chain [Chain $h]
        lassign [Pin $chain $dev $pin] k p
        if {[dict get $p in] < 0} { Fail "$dev.$pin has no input cell: it cannot be read" }
        if {[dict get $chain captured] eq ""} { Fail "nothing captured yet: call extest or sample" STATE }
        set d [lindex [dict get $chain devices] $k]
        string index [dict get $chain captured] [expr {[dict get $d offset] + [dict get $p in]}]
    }

    # Sets pins' drive (0, 1 or z) in the image: DEV PIN VALUE, any number
    # of them; then applies it in EXTEST. Returns the levels extest returns.
    proc drive {h args} {
        variable chains
        set chain [Chain $h]
        if {[llength $args] == 0 || [llength $args] % 3} {
            Fail {wrong # args: should be "zeljtag::bscan::drive h dev pin 0|1|z ?dev pin value ...?"}
        }
        set image [dict get $chain image]
        foreach {dev pin value} $args {
            lassign [Pin $chain $dev $pin] k p
            set offset [dict get [lindex [dict get $chain devices] $k] offset]
            if {$value ni {0 1 z Z}} { Fail "drive value '$value' is not 0, 1 or z" }
            if {[dict get $p out] < 0} { Fail "$dev.$pin has no output cell: it cannot be driven" }
            if {$value in {z Z}} {
                if {[dict get $p ctl] < 0} { Fail "$dev.$pin always drives: it cannot be released" }
                lset image [expr {$offset + [dict get $p ctl]}] [dict get $p dis]
            } else {
                lset image [expr {$offset + [dict get $p out]}] $value
                if {[dict get $p ctl] >= 0} {
                    lset image [expr {$offset + [dict get $p ctl]}] [expr {![dict get $p dis]}]
                }
            }
        }
        dict set chains $h image $image
        return [extest $h]
    }

    # Releases every pin (back to the attach image) and applies it if in EXTEST.
    proc release {h} {
        variable chains
        set chain [Chain $h]
        set image [ReleasedImage [dict get $chain devices]]
        dict set chains $h image $image
        if {[dict get $chain mode] eq "extest"} { ShiftDr $h $chain $image }
        return
    }

    # ---- netlists ----

    # A netlist: {NAME {pull P pins {DEV.PIN ...}} ...}, P up, down or none.
    # One net a line: NAME DEV.PIN ... [pullup|pulldown]; '#' comments.
    proc parse_netlist {name text} {
        set nets {}
        set line 0
        foreach row [split $text \n] {
            incr line
            set row [string trim [lindex [split $row #] 0]]
            if {$row eq ""} continue
            set words [regexp -all -inline {\S+} $row]
            set net [lindex $words 0]
            if {[string first . $net] >= 0 || [string first , $net] >= 0} {
                Fail "$name:$line: net name '$net' holds '.' or ','" NETLIST
            }
            foreach other [dict keys $nets] {
                if {[string equal -nocase $other $net]} { Fail "$name:$line: net $net given twice" NETLIST }
            }
            set pull none
            set pins {}
            foreach w [lrange $words 1 end] {
                if {[string tolower $w] in {pullup pulldown}} {
                    if {$pull ne "none"} { Fail "$name:$line: net $net has two pulls" NETLIST }
                    set pull [string range [string tolower $w] 4 end]
                } elseif {[regexp {^[^.]+\.[^.].*$} $w]} {
                    lappend pins $w
                } else {
                    Fail "$name:$line: net $net: '$w' is not DEV.PIN" NETLIST
                }
            }
            if {![llength $pins]} { Fail "$name:$line: net $net joins no pin" NETLIST }
            dict set nets $net [dict create pull $pull pins $pins line $line]
        }
        return $nets
    }

    proc read_netlist {path} {
        # Unreadable is said as for a BSDL file: what, and why.
        if {[file exists $path] && ![file isfile $path]} { Fail "cannot read $path: not a regular file" IO }
        if {[catch {open $path r} f]} {
            Fail "cannot read $path: [lindex $::errorCode end]" IO
        }
        try {
            set text [::read $f]
        } on error {message} {
            Fail "cannot read $path: $message" IO
        } finally {
            close $f
        }
        return [parse_netlist $path $text]
    }

    # ---- the interconnect test ----

    # "DEV.PORT" of a pin.
    proc PinName {chain k p} {
        return "[DevName $chain $k].[dict get $p port]"
    }

    # Runs the interconnect test of the netlist on the attached chain. Every
    # tested net gets a code 1..N of w bits (the top bit 0, so no code is
    # another's complement) and is driven by one of its output pins with
    # that code and then its complement, 2w patterns; every pin with an
    # input cell reads it. Returns a dict: pass, nets, tested, patterns,
    # faults ({open NET {PIN ...}}, {short {NET NET ...}}, {stuck0 NET},
    # {stuck1 NET}), untested ({NET reason}), and per net its status.
    proc interconnect {h netlist} {
        variable chains
        set chain [Chain $h]
        set devices [dict get $chain devices]
        # Each net's pins, driver and readers.
        set plan {}
        set untested {}
        set silent {}
        set used {}
        dict for {net info} $netlist {
            # Errors name the net and its line, to find it in a long netlist.
            set where "net $net"
            if {[dict exists $info line]} { append where " (line [dict get $info line])" }
            set pins {}
            foreach text [dict get $info pins] {
                set dot [string first . $text]
                if {[catch {Pin $chain [string range $text 0 $dot-1] [string range $text $dot+1 end] 1} pr options]} {
                    Fail "$where: $pr" [lrange [dict get $options -errorcode] 1 end]
                }
                if {[llength $pr] == 1} {
                    dict lappend silent $net [lindex $pr 0]
                    continue
                }
                set id "[lindex $pr 0]/[string toupper [dict get [lindex $pr 1] port]]"
                if {[dict exists $used $id]} {
                    set other [dict get $used $id]
                    Fail "$where: [PinName $chain {*}$pr] is [expr {$other eq $net ? "on it twice" : "on net $other too"}]" \
                        NETLIST
                }
                dict set used $id $net
                lappend pins $pr
            }
            # The driver: a pin that also reads itself and has an enable of
            # its own, else one that reads itself, else any output.
            set driver {}
            set rank 0
            foreach pr $pins {
                lassign $pr k p
                if {[dict get $p out] < 0} continue
                set r 1
                if {[dict get $p in] >= 0} {
                    incr r
                    set ctl [dict get $p ctl]
                    set d [lindex $devices $k]
                    if {$ctl < 0 || [llength [dict get $d controls $ctl]] == 1} { incr r }
                }
                if {$r > $rank} {
                    set rank $r
                    set driver $pr
                }
            }
            set readers [lmap pr $pins { if {[dict get [lindex $pr 1] in] < 0} continue; set pr }]
            set others [lmap pr $pins { if {[dict get [lindex $pr 1] in] >= 0 || $pr eq $driver} continue; set pr }]
            if {$driver eq ""} {
                lappend untested $net "no pin that can drive it"
            } elseif {![llength $readers]} {
                lappend untested $net "no pin that can read it"
            } else {
                dict set plan $net [dict create driver $driver readers $readers others $others]
            }
        }
        set n [dict size $plan]
        set w 1
        while {(1 << ($w - 1)) <= $n} { incr w }
        set patterns [expr {2 * $w}]
        # Per net its expected levels, pattern 0 first: code bits, then complements.
        set code 0
        dict for {net p} $plan {
            incr code
            set e {}
            for {set j 0} {$j < $w} {incr j} { lappend e [expr {($code >> $j) & 1}] }
            foreach b [lrange $e 0 end] { lappend e [expr {!$b}] }
            dict set plan $net expect [join $e ""]
        }
        # The first pass drives each net from its driver; each further pass
        # from one more of the pins that can only drive, so those are seen too.
        set passes [list [dict map {net p} $plan { dict get $p driver }]]
        for {set j 0} {1} {incr j} {
            set pass {}
            dict for {net p} $plan {
                set pr [lindex [dict get $p others] $j]
                if {$pr ne ""} { dict set pass $net $pr }
            }
            if {![dict size $pass]} break
            lappend passes $pass
        }
        set released [ReleasedImage $devices]
        set seen [lmap pass $passes { RunPass $h $chain $plan $pass $released $patterns }]
        # Every device back to its own function.
        ::lumenhawk::zeljtag_tap navigate $h 0 0 0
        dict set chains $h image $released
        dict set chains $h mode none
        return [Diagnose $chain $plan $passes $seen $untested $silent $patterns [dict size $netlist]]
    }

    # One pass of the patterns, each net of `pass` driven by the pin given
    # for it; returns {NET {PIN levels ...} ...} of every reading pin.
    proc RunPass {h chain plan pass released patterns} {
        set devices [dict get $chain devices]
        # The base: everything released but the drivers.
        set base $released
        set outs {}
        dict for {net driver} $pass {
            lassign $driver k pin
            set offset [dict get [lindex $devices $k] offset]
            if {[dict get $pin ctl] >= 0} {
                lset base [expr {$offset + [dict get $pin ctl]}] [expr {![dict get $pin dis]}]
            }
            lappend outs [expr {$offset + [dict get $pin out]}] [dict get $plan $net expect]
        }
        # Outputs enabled only because they share a driver's enable drive 1,
        # which no wired-AND net sees.
        foreach d $devices {
            set offset [dict get $d offset]
            dict for {key pin} [dict get $d pins] {
                if {[dict get $pin out] >= 0 && [dict get $pin ctl] >= 0 &&
                    [lindex $base [expr {$offset + [dict get $pin ctl]}]] != [dict get $pin dis]} {
                    lset base [expr {$offset + [dict get $pin out]}] 1
                }
            }
        }
        # Each reading pin: its net, its pin and its chain position.
        set reads {}
        dict for {net driver} $pass {
            foreach pr [dict get $plan $net readers] {
                lassign $pr k pin
                lappend reads $net $pr [expr {[dict get [lindex $devices $k] offset] + [dict get $pin in]}]
            }
        }
        # Pattern i is applied at scan i and read at scan i+1; the scan after
        # the last releases every pin again.
        set chain [EnterExtestWith $h $base]
        array set seen {}
        for {set i 0} {$i <= $patterns} {incr i} {
            if {$i < $patterns} {
                set image $base
                foreach {at e} $outs { lset image $at [string index $e $i] }
            } else {
                set image $released
            }
            set got [ShiftDr $h $chain $image]
            if {$i > 0} {
                set r 0
                foreach {net pr at} $reads { append seen([incr r]) [string index $got $at] }
            }
        }
        set r 0
        set got {}
        foreach {net pr at} $reads { dict set got $net $pr $seen([incr r]) }
        return $got
    }

    proc EnterExtestWith {h image} {
        variable chains
        dict set chains $h image $image
        dict set chains $h mode none
        return [EnterExtest $h]
    }

    # Readers of a net in one pass that follow its code, and those that do not.
    proc Follow {seen net readers e} {
        set good {}
        set bad {}
        foreach pr $readers {
            if {[dict get $seen $net $pr] eq $e} { lappend good $pr } else { lappend bad $pr }
        }
        list $good $bad
    }

    # The levels a faulty net itself reads: at its driver when that reads,
    # else at most of the pins that read it (the first of equals).
    proc NetLevels {seen net driver readers} {
        if {$driver in $readers} { return [dict get $seen $net $driver] }
        set count {}
        foreach pr $readers { dict incr count [dict get $seen $net $pr] }
        set best {}
        dict for {v c} $count {
            if {$best eq "" || $c > [dict get $count $best]} { set best $v }
        }
        return $best
    }

    proc Diagnose {chain plan passes seenByPass untested silent patterns netCount} {
        set seen [lindex $seenByPass 0]
        set zeros [string repeat 0 $patterns]
        set ones [string repeat 1 $patterns]
        set status {}
        set signatures {}
        set shorted {}
        dict for {net p} $plan {
            set e [dict get $p expect]
            set driver [PinName $chain {*}[dict get $p driver]]
            lassign [Follow $seen $net [dict get $p readers] $e] good bad
            if {![llength $bad]} {
                dict set status $net [dict create status ok driver $driver]
                continue
            }
            if {![llength $good]} {
                # No pin follows the driver: the net is stuck, or shorted to
                # the nets that read the same. Its levels are what the driver
                # reads on its own pin, else what most of its pins read; a pin
                # that reads otherwise is cut off from it as well.
                set v [NetLevels $seen $net [dict get $p driver] $bad]
                set cut [lmap pr $bad { if {[dict get $seen $net $pr] eq $v} continue; PinName $chain {*}$pr }]
                set s [dict create status stuck[string index $v 0] driver $driver]
                if {[llength $cut]} { set s [dict merge $s [dict create pins $cut between 0]] }
                if {$v eq $zeros || $v eq $ones} {
                    dict set status $net $s
                } else {
                    dict set shorted $net $s
                    dict lappend signatures $v $net
                }
                continue
            }
            # Some pins do not follow the driver: opens. When only the driver
            # itself follows and two or more others do not, its own pin is
            # the one cut off.
            set between 0
            if {$good eq [list [dict get $p driver]] && [llength $bad] >= 2} {
                set pins [list $driver]
            } else {
                set pins [lmap pr $bad { PinName $chain {*}$pr }]
                # Two pins apart: either may be the cut one.
                set between [expr {$good eq [list [dict get $p driver]]}]
                if {$between} { set pins [linsert $pins 0 $driver] }
            }
            dict set status $net [dict create status open driver $driver pins $pins between $between]
        }
        dict for {v nets} $signatures {
            foreach net $nets {
                dict set status $net [dict merge [dict get $shorted $net] \
                    [dict create status short with [lsearch -all -inline -not -exact $nets $net]]]
            }
        }
        # The further passes, each net driven from a pin that only drives.
        # On a sound net every reader must follow it, else that pin is cut
        # off. On an open net the readers that do not follow another driver
        # are the cut ones (with two pins the first pass cannot tell which).
        foreach pass [lrange $passes 1 end] got [lrange $seenByPass 1 end] {
            dict for {net pr} $pass {
                set s [dict get $status $net]
                lassign [Follow $got $net [dict get $plan $net readers] [dict get $plan $net expect]] good bad
                if {[dict get $s status] eq "ok" && ![llength $good]} {
                    # With the first driver its only reader, either pin may be the cut one.
                    set pins [list [PinName $chain {*}$pr]]
                    set between [expr {[dict get $plan $net readers] eq [list [dict get $plan $net driver]]}]
                    if {$between} { lappend pins [dict get $s driver] }
                    dict set status $net [dict merge $s [dict create status open pins $pins between $between]]
                } elseif {[dict get $s status] eq "open" && [llength $good] && [llength $bad]} {
                    dict set status $net pins [lmap b $bad { PinName $chain {*}$b }]
                    dict set status $net between 0
                }
            }
        }
        # The findings in netlist order, a short once for all its nets.
        set faults {}
        dict for {net s} $status {
            switch -- [dict get $s status] {
                open { lappend faults [list open $net [dict get $s pins]] }
                stuck0 - stuck1 { lappend faults [list [dict get $s status] $net] }
                short {
                    set nets [lsort -dictionary [list $net {*}[dict get $s with]]]
                    if {[lsearch -exact $faults [list short $nets]] < 0} { lappend faults [list short $nets] }
                }
            }
            # Pins cut off from a stuck or shorted net.
            if {[dict get $s status] ne "open" && [dict exists $s pins]} {
                lappend faults [list open $net [dict get $s pins]]
            }
        }
        foreach {net why} $untested {
            dict set status $net [dict create status untested reason $why]
        }
        return [dict create pass [expr {![llength $faults]}] nets $netCount tested [dict size $plan] \
            patterns $patterns faults $faults untested $untested untested_pins $silent status $status]
    }

    # The result of interconnect as readable text, one line a finding.
    proc report {result} {
        set lines {}
        lappend lines [format "Interconnect test: %d nets, %d tested with %d patterns: %s" [dict get $result nets] \
            [dict get $result tested] [dict get $result patterns] [expr {[dict get $result pass] ? "PASS" : "FAIL"}]]
        foreach f [dict get $result faults] {
            switch -- [lindex $f 0] {
                open {
                    set net [lindex $f 1]
                    if {[dict get $result status $net between]} {
                        lappend lines "  open    net $net between [join [lindex $f 2] { and }]"
                    } else {
                        lappend lines "  open    net $net: [join [lindex $f 2] {, }] cut off from the net"
                    }
                }
                short {
                    if {[llength [lindex $f 1]] == 1} {
                        lappend lines "  short   net [lindex $f 1] to a net outside the test"
                    } else {
                        lappend lines "  short   nets [join [lindex $f 1] { and }]"
                    }
                }
                stuck0 - stuck1 {
                    set net [lindex $f 1]
                    set driver [dict get $result status $net driver]
                    lappend lines "  [lindex $f 0]  net $net reads [string index [lindex $f 0] end] whatever\
                        $driver drives"
                }
            }
        }
        foreach {net why} [dict get $result untested] {
            lappend lines "  untested net $net: $why"
        }
        dict for {net pins} [dict get $result untested_pins] {
            lappend lines "  note    net $net: [join $pins {, }] without boundary cells, not tested"
        }
        return [join $lines \n]
    }
}

package provide zeljtag::bscan $::zeljtag::bscan::version
