#ifndef ZELTCL_DISPATCH_H
#define ZELTCL_DISPATCH_H

#include "zeltcl/ZelTcl_Tcl.h"

namespace ZelRT {

int session_dispatcher(ClientData, Tcl_Interp *, Tcl_Size, Tcl_Obj *const[]);
int target_dispatcher(ClientData, Tcl_Interp *, Tcl_Size, Tcl_Obj *const[]);
int tap_dispatcher(ClientData, Tcl_Interp *, Tcl_Size, Tcl_Obj *const[]);
int file_dispatcher(ClientData, Tcl_Interp *, Tcl_Size, Tcl_Obj *const[]);
int db_dispatcher(ClientData, Tcl_Interp *, Tcl_Size, Tcl_Obj *const[]);

} // namespace ZelRT

#endif
