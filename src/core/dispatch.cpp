#include "dispatch.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "bridge.h"
#include "guard.h"
#include "../args/intrep.h"
#include "zeltcl/ZelTcl_Globals.h"
#include "zeltcl/Zel_TclArgs.h"

namespace ZelRT {

namespace {

typedef ZelTcl_SubcommandMap::value_type SubcommandRow;

// A subcommand word that has been found: the family it was found for (the
// prefix text, by address) and its row of the table. A row's handler is read
// at each call, so a row written again is used as it now is; rows are never
// erased and the table's nodes never move, so the row outlives the word.
const char *rowPrefix(Tcl_Obj *obj) { return static_cast<const char *>(obj->internalRep.twoPtrValue.ptr1); }
const SubcommandRow *rowOf(Tcl_Obj *obj) { return static_cast<const SubcommandRow *>(obj->internalRep.twoPtrValue.ptr2); }

void updateWordString(Tcl_Obj *obj) {
    const char *word = rowOf(obj)->first + std::strlen(rowPrefix(obj));
    makeStringRep(obj, word, std::strlen(word));
}

const Tcl_ObjType subcommandType = {"zeltcl-subcommand", nullptr, nullptr, updateWordString, nullptr, TCL_OBJTYPE_V0};

/* The handler of the family's subcommand `word`, looked up by its text. */
ZelTcl_SubcommandHandler *lookUp(Tcl_Obj *wordObj, const char *prefix, const char *invalidMessage) {
    const char *word = Tcl_GetString(wordObj);
    // Once per word object: its row is kept in its representation.
    const std::string key = std::string(prefix) + word;
    auto it = ZelTcl_Globals::subcommands->find(key.c_str());
    if (it == ZelTcl_Globals::subcommands->end()) throw std::logic_error(std::string(invalidMessage) + word + "\n");
    storeRep(wordObj, &subcommandType, const_cast<char *>(prefix), &*it);
    return it->second;
}

int dispatch(Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[], const char *usage, const char *prefix,
             const char *invalidMessage) {
    // What the library's callbacks report during this command stays with it,
    // on this thread, apart from the commands they run themselves.
    CommandScope scope(interp);
    const int code = guarded(interp, [&] {
        if (objc < 2) (void)Zel_TclArgs(Zel_TclArgs::LazyUsage{}, interp, objc, objv, usage, 2, INT_MAX); // throws
        // A script calls few subcommands, many times, each by the same word.
        Tcl_Obj *word = objv[1];
        ZelTcl_SubcommandHandler *handler = word->typePtr == &subcommandType && rowPrefix(word) == prefix
                                                ? rowOf(word)->second
                                                : lookUp(word, prefix, invalidMessage);
        return handler(nullptr, interp, objc, objv);
    });
    return finishCommand(interp, scope.context, code);
}

} // namespace

#define ZELTCL_DISPATCHER(family)                                                                          \
    int family##_dispatcher(ClientData, Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {       \
        return dispatch(interp, objc, objv, "::lumenhawk::zeljtag_" #family " subcommand args...", #family "_", \
                        "Invalid subcommand to ::lumenhawk::zeljtag_" #family ", ");                        \
    }

ZELTCL_DISPATCHER(session)
ZELTCL_DISPATCHER(target)
ZELTCL_DISPATCHER(tap)
ZELTCL_DISPATCHER(file)
ZELTCL_DISPATCHER(db)

} // namespace ZelRT
