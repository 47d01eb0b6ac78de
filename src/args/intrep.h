/* Internal representations that the extension keeps on the words a script
 * passes it (a subcommand word, a session handle), so that a word used again
 * is not looked up or parsed again. Each holds only what follows from the
 * word's text, so it is right in every interpreter and for every session
 * state; a changed text drops it as Tcl drops any internal representation. */
#ifndef ZELTCL_INTREP_H
#define ZELTCL_INTREP_H

#include "zeltcl/ZelTcl_Tcl.h"

#include <cstring>

// Tcl 9's object types end in fields that 8.6 does not have.
#ifndef TCL_OBJTYPE_V0
#define TCL_OBJTYPE_V0
#endif

namespace ZelRT {

/* The text of an argument, without a call when it has one already. */
inline const char *textOf(Tcl_Obj *obj) { return obj->bytes ? obj->bytes : Tcl_GetString(obj); }

/* Gives obj the representation (type, ptr1, ptr2), freeing the one it had.
 * obj must have its string already: the types here make it again only from
 * what they hold, which may not be the text as typed. */
inline void storeRep(Tcl_Obj *obj, const Tcl_ObjType *type, void *ptr1, void *ptr2) {
#if TCL_MAJOR_VERSION >= 9
    Tcl_ObjInternalRep rep;
    rep.twoPtrValue.ptr1 = ptr1;
    rep.twoPtrValue.ptr2 = ptr2;
    Tcl_StoreInternalRep(obj, type, &rep);
#else
    if (obj->typePtr && obj->typePtr->freeIntRepProc) obj->typePtr->freeIntRepProc(obj);
    obj->internalRep.twoPtrValue.ptr1 = ptr1;
    obj->internalRep.twoPtrValue.ptr2 = ptr2;
    obj->typePtr = type;
#endif
}

/* For a type's updateStringProc: obj's string becomes these bytes. */
inline void makeStringRep(Tcl_Obj *obj, const char *text, std::size_t length) {
#if TCL_MAJOR_VERSION >= 9
    Tcl_InitStringRep(obj, text, static_cast<Tcl_Size>(length));
#else
    obj->bytes = static_cast<char *>(ckalloc(static_cast<unsigned>(length + 1)));
    std::memcpy(obj->bytes, text, length);
    obj->bytes[length] = '\0';
    obj->length = static_cast<Tcl_Size>(length);
#endif
}

/* For an unshared object with no internal representation: its string
 * becomes `length` bytes for the caller to write, and a zero after them.
 * Null, with the object as it was, when they cannot be had. */
inline char *newStringRep(Tcl_Obj *obj, std::size_t length) {
#if TCL_MAJOR_VERSION >= 9
    Tcl_InvalidateStringRep(obj);
    return Tcl_InitStringRep(obj, nullptr, static_cast<Tcl_Size>(length));
#else
    char *bytes = static_cast<char *>(attemptckalloc(static_cast<unsigned>(length + 1)));
    if (!bytes) return nullptr;
    Tcl_InvalidateStringRep(obj);
    bytes[length] = '\0';
    obj->bytes = bytes;
    obj->length = static_cast<Tcl_Size>(length);
    return bytes;
#endif
}

} // namespace ZelRT

#endif
