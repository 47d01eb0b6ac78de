/*
 * Tcl array and 64-bit helpers for sibling extensions. Usable on its own:
 * it needs only tcl.h and the standard library.
 */
#ifndef ZELTCL_HELPERS_H
#define ZELTCL_HELPERS_H

#include "zeltcl/ZelTcl_Tcl.h"

#include <string>
#include <unordered_map>

#include "zeltcl/ZelTcl_Export.h"

namespace ZelRT {

/* A map of owned text keys to owned text values. The map owns `table`;
 * a null `table` counts as a map without entries. */
class ZEL_CSTR_HASH_MAP {
public:
    typedef std::unordered_map<std::string, std::string> Table;

    Table *table;

    ZEL_CSTR_HASH_MAP() : table(new Table()) {}
    ~ZEL_CSTR_HASH_MAP() { delete table; }
    ZEL_CSTR_HASH_MAP(const ZEL_CSTR_HASH_MAP &) = delete;
    ZEL_CSTR_HASH_MAP &operator=(const ZEL_CSTR_HASH_MAP &) = delete;
};

} // namespace ZelRT

/* Sets one element of the array variable `name` per map entry; with
 * unsetFirst the variable is removed first. Reports nothing. */
ZELTCL_EXPORT void Tcl_HashMap2TclArray(Tcl_Interp *interp, const char *name, ZelRT::ZEL_CSTR_HASH_MAP *map,
                                        bool unsetFirst);

/* A new Tcl object (reference count 0) holding the value in decimal. */
ZELTCL_EXPORT Tcl_Obj *Tcl_NewULongLongObj(unsigned long long value);

#endif
