/*
 * tcl.h for the toolkit, on Tcl 8.6 and on Tcl 9. Tcl 9 counts object,
 * string, list and byte lengths in Tcl_Size (ptrdiff_t); 8.6 counts them in
 * int and has no Tcl_Size, so it gets one here.
 */
#ifndef ZELTCL_TCL_H
#define ZELTCL_TCL_H

#include <tcl.h>

#include <limits.h>

#ifndef TCL_SIZE_MAX
typedef int Tcl_Size;
#define TCL_SIZE_MAX INT_MAX
#endif

#endif
