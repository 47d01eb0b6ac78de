/*
 * Registry of libZelJtagTcl, the status check and the callback bridge.
 * Sibling extensions link against these.
 *
 * Threads: the subcommand table and HANDLE_PREFIX are written once, at the
 * first load. globalInterp and progressCallBackFunc belong to the thread that
 * reads them: each thread has its own, so a callback on one thread never
 * reaches an interpreter of another. messageRouterMap is shared by every
 * thread; the extension reads and writes it only under its own lock.
 */
#ifndef ZELTCL_GLOBALS_H
#define ZELTCL_GLOBALS_H

#include "zeltcl/ZelTcl_Tcl.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <unordered_map>

#include "zeltcl/ZelTcl_Export.h"

namespace ZelRT {

/* Subcommand keys are compared as texts, byte for byte. */
struct eqstr {
    bool operator()(const char *a, const char *b) const { return std::strcmp(a, b) == 0; }
};

struct hashstr {
    std::size_t operator()(const char *s) const {
        std::size_t h = 14695981039346656037ull; // FNV-1a
        for (; *s; ++s) h = (h ^ static_cast<unsigned char>(*s)) * 1099511628211ull;
        return h;
    }
};

typedef int ZelTcl_SubcommandHandler(ClientData, Tcl_Interp *, Tcl_Size, Tcl_Obj *const[]);
typedef std::unordered_map<const char *, ZelTcl_SubcommandHandler *, hashstr, eqstr> ZelTcl_SubcommandMap;
/* Session handle -> heap copy of the router procedure name (new[]). */
typedef std::map<uint32_t, char *> ZelTcl_RouterMap;

/* The whole state. Static members only; never instantiated. */
class ZELTCL_EXPORT ZelTcl_Globals {
public:
    static ZelTcl_SubcommandMap *subcommands;
    static const char *HANDLE_PREFIX;
    /* Borrowed: the progress argument of the command now running on this
     * thread, or null. */
    static thread_local const char *progressCallBackFunc;
    /* The interpreter most recently loaded on this thread that is still
     * alive, or null. */
    static thread_local Tcl_Interp *globalInterp;
    static ZelTcl_RouterMap *messageRouterMap;

    ZelTcl_Globals &operator=(const ZelTcl_Globals &) { return *this; }

private:
    ZelTcl_Globals();
};

/* Stores 1 through its second argument and returns 0. */
ZELTCL_EXPORT unsigned Zel_registerRead(int, unsigned *value, char *, unsigned);

} // namespace ZelRT

extern "C" {

/* Creates the registry once per process; later calls do nothing. */
ZELTCL_EXPORT void ZelTcl_Globals_Init(void);

/* Returns when bit 31 of status is clear. Otherwise sets the error code of
 * the interpreter running the command (for a command that is not ours,
 * this thread's global interpreter, if one is left) to {ZEL_FAILURE code
 * name} and throws std::logic_error("Status returned ZEL_FAILURE"). */
ZELTCL_EXPORT void checkZelStatus(unsigned status);

/* Library callbacks: evaluated at once in the interpreter running the
 * command that triggered them (for a command that is not ours, this
 * thread's global interpreter); nothing once that interpreter is deleted.
 * A message sent from a thread on which no interpreter loaded the extension
 * is queued to the thread of the interpreter that created the session and
 * evaluated there, in that interpreter; progress from such a thread
 * evaluates nothing and returns 0. */
ZELTCL_EXPORT void messageRouter(uint32_t handle, int32_t msgType, const char *text);
ZELTCL_EXPORT void default_messageRouter(uint32_t handle, int32_t msgType, const char *text);
ZELTCL_EXPORT int32_t progressCallBack(uint32_t handle, int32_t second, int32_t third, int32_t fourth);

/* Package entry points; all provide the package "zeljtagtcl". The lower-case
 * ones and ZelJtagTcl_Init serve Tcl 9's `load`, which takes the prefix a
 * script gives as typed where Tcl 8.6 folds it to Zeljtagtcl. */
ZELTCL_EXPORT int Zeljtagtcl_Init(Tcl_Interp *interp);
ZELTCL_EXPORT int Zeljtagclienttcl_Init(Tcl_Interp *interp);
ZELTCL_EXPORT int Zeljtagxtcl_Init(Tcl_Interp *interp);
ZELTCL_EXPORT int Zeljtagclientxtcl_Init(Tcl_Interp *interp);
ZELTCL_EXPORT int zeljtagtcl_Init(Tcl_Interp *interp);
ZELTCL_EXPORT int zeljtagclienttcl_Init(Tcl_Interp *interp);
ZELTCL_EXPORT int zeljtagxtcl_Init(Tcl_Interp *interp);
ZELTCL_EXPORT int zeljtagclientxtcl_Init(Tcl_Interp *interp);
ZELTCL_EXPORT int ZelJtagTcl_Init(Tcl_Interp *interp);
}

#endif
