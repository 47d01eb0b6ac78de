// Tcl must find its executable (and so its encodings) before the first
// interpreter is made; do it once for the whole test binary.
#include <tcl.h>

namespace {
const bool tclReady = [] {
    Tcl_FindExecutable(nullptr);
    return true;
}();
}
