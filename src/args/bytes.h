/* Byte values of arguments, the same on Tcl 8.6 and Tcl 9. */
#ifndef ZELTCL_BYTES_H
#define ZELTCL_BYTES_H

#include "zeltcl/ZelTcl_Tcl.h"

namespace ZelRT {

/* The bytes of a value, *length of them. A value holding a character above
 * U+00FF is no byte string: that throws std::logic_error naming the first
 * such character (Tcl 8.6 would otherwise keep its low 8 bits, Tcl 9 refuses
 * it). */
const unsigned char *byteArrayOf(Tcl_Obj *obj, Tcl_Size *length);

} // namespace ZelRT

#endif
