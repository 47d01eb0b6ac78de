#include "dispatch.h"

#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>

#include "bridge.h"
#include "guard.h"
#include "zeltcl/ZelTcl_Globals.h"
#include "zeltcl/Zel_TclArgs.h"

namespace ZelRT {

namespace {

int dispatch(Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[], const char *usage, const char *prefix,
             const char *invalidMessage) {
    // What the library's callbacks report during this command stays with it,
    // on this thread, apart from the commands they run themselves.
    CommandScope scope(interp);
    const int code = guarded(interp, [&] {
        Zel_TclArgs args(Zel_TclArgs::LazyUsage{}, interp, objc, objv, usage, 2, INT_MAX);
        Tcl_Size length = 0;
        const char *word = Tcl_GetStringFromObj(objv[1], &length);
        // The key on the stack: every command of a script comes this way.
        char local[64];
        const std::size_t prefixLength = std::strlen(prefix);
        std::string heap;
        const char *key = local;
        if (prefixLength + static_cast<std::size_t>(length) < sizeof local) {
            std::memcpy(local, prefix, prefixLength);
            std::memcpy(local + prefixLength, word, static_cast<std::size_t>(length) + 1);
        } else {
            heap = std::string(prefix) + word;
            key = heap.c_str();
        }
        auto it = ZelTcl_Globals::subcommands->find(key);
        if (it == ZelTcl_Globals::subcommands->end())
            throw std::logic_error(std::string(invalidMessage) + word + "\n");
        ZelTcl_SubcommandHandler *handler = it->second;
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
