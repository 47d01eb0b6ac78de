# The CMake version that CMakeLists.txt declares must be at least the one
# that each CMake feature the build uses came with: an older CMake would
# otherwise accept the project and build it wrongly (PROJECT_IS_TOP_LEVEL,
# for one, is simply empty before 3.21, which turns the tests off).
# Scans the CMake files, the Makefile and the scripts that run cmake/ctest.
#   tclsh cmake_minimum_check.tcl SOURCE_DIR
set root [file normalize [lindex $argv 0]]

# Feature (a regular expression over one line, comments left out) and the
# CMake release that brought it.
set features {
    {\m(PROJECT|[A-Za-z0-9_]+)_IS_TOP_LEVEL\M}      3.21
    {\$<TARGET_RUNTIME_DLLS:}                       3.21
    {\mfile\s*\(\s*COPY_FILE\M}                      3.21
    {\mRUNTIME_DEPENDENC(Y_SET|IES)\M}               3.21
    {\mctest\M.*--output-junit\M}                    3.21
    {\mENVIRONMENT_MODIFICATION\M}                   3.22
    {\$<(PATH|PATH_EQUAL|LINK_LIBRARY|LINK_GROUP):}  3.24
    {\mfind_package\s*\([^)]*\mGLOBAL\M}             3.24
    {\mcmake\M.*--fresh\M}                           3.24
    {^\s*(block|endblock)\s*\(}                      3.25
    {\mreturn\s*\(\s*PROPAGATE\M}                    3.25
    {\$<LIST:}                                       3.27
    {\mcmake_path\s*\(}                              3.20
    {\mctest\M.*--test-dir\M}                        3.20
    {\mstring\s*\(\s*JSON\M}                         3.19
    {\mCOMMAND_ERROR_IS_FATAL\M}                     3.19
    {\mfile\s*\(\s*REAL_PATH\M}                      3.19
    {\mcmake_language\s*\(}                          3.18
    {\mfind_(program|library|path|file)\s*\([^)]*\mREQUIRED\M} 3.18
    {\mDISCOVERY_MODE\M}                             3.18
    {\$<(LINK_LANG_AND_ID|DEVICE_LINK):}             3.18
    {\mIN\s+ZIP_LISTS\M}                             3.17
    {\mSKIP_REGULAR_EXPRESSION\M}                    3.16
    {\mcmake\M.*--install\M}                         3.15
    {\$<(TARGET_FILE_BASE_NAME|COMPILE_LANG_AND_ID):} 3.15
    {\m(add|target)_link_options\s*\(}               3.13
    {\mcmake\M.*\s-S\s}                              3.13
    {\mCONFIGURE_DEPENDS\M}                          3.12
}

proc lines {path} {
    set f [open $path]
    set text [read $f]
    close $f
    split $text \n
}

set top [file join $root CMakeLists.txt]
if {![regexp -line {^\s*cmake_minimum_required\s*\(\s*VERSION\s+([0-9]+\.[0-9]+)} [join [lines $top] \n] -> declared]} {
    puts "$top declares no cmake_minimum_required VERSION"
    exit 1
}

# Files that CMake reads or that run cmake and ctest; build folders aside.
proc scanned {dir} {
    set found {}
    foreach path [glob -nocomplain -directory $dir *] {
        set name [file tail $path]
        if {[file isdirectory $path]} {
            if {![string match build* $name] && ![string match .* $name] || $name eq ".ci"} {
                lappend found {*}[scanned $path]
            }
        } elseif {$name in {CMakeLists.txt Makefile run} || [file extension $name] in {.cmake .sh}} {
            lappend found $path
        }
    }
    return $found
}

set faults 0
foreach path [lsort [scanned $root]] {
    set n 0
    foreach line [lines $path] {
        incr n
        # Comments say what they like.
        if {[regexp {^\s*#} $line]} continue
        foreach {pattern since} $features {
            if {[package vcompare $since $declared] > 0 && [regexp $pattern $line]} {
                puts "[string range $path [string length $root]+1 end]:$n needs CMake $since,\
                    but CMakeLists.txt declares $declared: [string trim $line]"
                incr faults
            }
        }
    }
}
if {$faults} { exit 1 }
puts "every CMake feature in use is in CMake $declared"
