// Shared by the fuzz targets: one interpreter with the extension loaded.
#ifndef ZELTCL_FUZZ_SUPPORT_H
#define ZELTCL_FUZZ_SUPPORT_H

#include <tcl.h>

#include <cstdio>
#include <cstdlib>

#include "fuzz_check.h"
#include "zeltcl/ZelTcl_Globals.h"

inline Tcl_Interp *fuzzInterp() {
    static Tcl_Interp *interp = [] {
        Tcl_FindExecutable(nullptr);
        Tcl_Interp *i = Tcl_CreateInterp();
        if (Zeljtagtcl_Init(i) != TCL_OK) std::abort();
        return i;
    }();
    return interp;
}


#endif
