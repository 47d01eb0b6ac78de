/* Readers for the arguments of the handlers a script calls in tight loops:
 * the plain case in line, anything else through Zel_TclArgs's own getter,
 * whose checks and messages stay the only ones. */
#ifndef ZELTCL_QUICKARGS_H
#define ZELTCL_QUICKARGS_H

#include "zeltcl/ZelTcl_Tcl.h"
#include "zeltcl/Zel_TclArgs.h"

#include <cstdint>

#include "intrep.h"

namespace ZelRT {

/* Tcl's integer type, for a count a script computed: a value with no string
 * yet is read without making one. */
const Tcl_ObjType *tclIntType();

/* The representation getSessionHandleArg gives a handle it has read: the
 * session number in ptr1. */
extern const Tcl_ObjType handleObjType;

/* The session number of a handle read before. False for any other object. */
inline bool readHandle(Tcl_Obj *obj, unsigned *handle) {
    if (obj->typePtr != &handleObjType) return false;
    *handle = static_cast<unsigned>(reinterpret_cast<uintptr_t>(obj->internalRep.twoPtrValue.ptr1));
    return true;
}

/* The number getUIntArg reads from a plain argument: up to nine digits, or a
 * number in range with no text yet. False for anything else. */
inline bool plainUInt(Tcl_Obj *obj, unsigned *out) {
    if (const char *p = obj->bytes) {
        unsigned value = static_cast<unsigned>(*p - '0');
        if (value < 10 && p[1] == '\0') { // the common case: one digit
            *out = value;
            return true;
        }
        // Up to nine digits cannot pass 4294967295.
        value = 0;
        for (int n = 0; n < 9 && static_cast<unsigned>(*p - '0') < 10; ++n)
            value = value * 10 + static_cast<unsigned>(*p++ - '0');
        *out = value;
        return *p == '\0';
    }
    // Its string would be the plain decimal of the value.
    Tcl_WideInt value = 0;
    if (obj->typePtr != tclIntType() || Tcl_GetWideIntFromObj(nullptr, obj, &value) != TCL_OK || value < 0 ||
        value > 0xFFFFFFFFll)
        return false;
    *out = static_cast<unsigned>(value);
    return true;
}

/* As args.getUIntArg(index). */
inline unsigned uintArg(const Zel_TclArgs &args, Tcl_Size index) {
    unsigned value = 0;
    if (index >= 0 && index < args.objc && plainUInt(args.objv[index], &value)) return value;
    return args.getUIntArg(index);
}

} // namespace ZelRT

#endif
