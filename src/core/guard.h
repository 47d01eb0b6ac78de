/* The failure convention shared by dispatchers and handlers. */
#ifndef ZELTCL_GUARD_H
#define ZELTCL_GUARD_H

#include "zeltcl/ZelTcl_Tcl.h"

#include <new>
#include <stdexcept>

namespace ZelRT {

/* Runs body(); a logic error becomes the interpreter's result and
 * TCL_ERROR. Resources are held by RAII inside body, so they are released
 * on both paths. Exhausted memory is reported the same way rather than
 * crossing into Tcl as a C++ exception. */
template <class Body> int guarded(Tcl_Interp *interp, Body &&body) {
    try {
        return body();
    } catch (const std::logic_error &e) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(e.what(), -1));
    } catch (const std::bad_alloc &) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("out of memory", -1));
    }
    return TCL_ERROR;
}

} // namespace ZelRT

#endif
