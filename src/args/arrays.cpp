#include <climits>
#include <cstdint>

#include "zeltcl/ZelTcl_Helpers.h"
#include "zeltcl/Zel_TclArgs.h"

namespace ZelRT {

void Zel_TclArgs::getTclArrayArg(Tcl_Size index, ZEL_CSTR_HASH_MAP *map) const {
    checkIndex(index);
    // The name goes to [array get] as one word of a command built as a list:
    // nothing in it is ever parsed as script.
    // Tcl's own [array], whatever the calling namespace defines.
    Tcl_Obj *cmd[3] = {Tcl_NewStringObj("::array", -1), Tcl_NewStringObj("get", -1), objv[index]};
    Tcl_IncrRefCount(cmd[0]);
    Tcl_IncrRefCount(cmd[1]);
    const int code = Tcl_EvalObjv(interp, 3, cmd, 0);
    Tcl_DecrRefCount(cmd[0]);
    Tcl_DecrRefCount(cmd[1]);
    if (code != TCL_OK) fail();

    Tcl_Obj *result = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(result);
    struct Release {
        Tcl_Obj *obj;
        ~Release() { Tcl_DecrRefCount(obj); }
    } release{result};

    Tcl_Size count = 0;
    Tcl_Obj **elements = nullptr;
    if (Tcl_ListObjGetElements(nullptr, result, &count, &elements) != TCL_OK) count = 0;
    if (count > 0) {
        Zel_TclArgs pairs(interp, count, elements, "A Tcl Array is required with atleast one value.", 2, INT_MAX);
        for (Tcl_Size i = 0; i < count; i += 2) {
            const char *key = pairs.getCStrArg(i);
            const char *value = pairs.getCStrArg(i + 1);
            if (map && map->table) (*map->table)[key] = value;
        }
    }
    Tcl_ResetResult(interp);
}

} // namespace ZelRT

void Tcl_HashMap2TclArray(Tcl_Interp *interp, const char *name, ZelRT::ZEL_CSTR_HASH_MAP *map, bool unsetFirst) {
    if (unsetFirst) {
        Tcl_UnsetVar2(interp, name, nullptr, 0);
    }
    if (!map || !map->table) return;
    for (const auto &entry : *map->table) Tcl_SetVar2(interp, name, entry.first.c_str(), entry.second.c_str(), 0);
}

Tcl_Obj *Tcl_NewULongLongObj(unsigned long long value) {
    char digits[21];
    char *p = digits + sizeof digits;
    *--p = '\0';
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    return Tcl_NewStringObj(p, static_cast<Tcl_Size>(digits + sizeof digits - 1 - p));
}
