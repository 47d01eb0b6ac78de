#include "dispatch.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "bridge.h"
#include "guard.h"
#include "zeltcl/ZelTcl_Globals.h"
#include "zeltcl/Zel_TclArgs.h"

namespace ZelRT {

namespace {

// The rows a thread found last, by the word and its family: a script calls
// few subcommands, many times, and hashing the key is most of a lookup.
// A row's value is kept by its address (the table's nodes never move, and
// rows are never erased), so a row written again is read as it now is.
struct FoundRow {
    const char *prefix = nullptr;
    Tcl_Size length = -1;
    char word[40];
    ZelTcl_SubcommandHandler *const *handler = nullptr;
};
constexpr std::size_t FOUND_ROWS = 16;
thread_local FoundRow foundRows[FOUND_ROWS];

FoundRow &foundRowFor(const char *prefix, const char *word, Tcl_Size length) {
    const std::size_t last = length > 1 ? static_cast<unsigned char>(word[length - 2]) : 0;
    return foundRows[(static_cast<std::size_t>(length) * 7 + last + reinterpret_cast<std::uintptr_t>(prefix)) %
                     FOUND_ROWS];
}

int dispatch(Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[], const char *usage, const char *prefix,
             const char *invalidMessage) {
    // What the library's callbacks report during this command stays with it,
    // on this thread, apart from the commands they run themselves.
    CommandScope scope(interp);
    const int code = guarded(interp, [&] {
        Zel_TclArgs args(Zel_TclArgs::LazyUsage{}, interp, objc, objv, usage, 2, INT_MAX);
        Tcl_Size length = 0;
        const char *word = Tcl_GetStringFromObj(objv[1], &length);
        FoundRow &found = foundRowFor(prefix, word, length);
        if (found.prefix == prefix && found.length == length && std::memcmp(found.word, word, length) == 0)
            return (*found.handler)(nullptr, interp, objc, objv);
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
        if (static_cast<std::size_t>(length) <= sizeof found.word) {
            found.prefix = prefix;
            found.length = length;
            std::memcpy(found.word, word, static_cast<std::size_t>(length));
            found.handler = &it->second;
        }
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
