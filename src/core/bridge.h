/* What the commands, the status check and the callbacks share on one thread,
 * and the session owners that a message from another thread is sent to. */
#ifndef ZELTCL_BRIDGE_H
#define ZELTCL_BRIDGE_H

#include <tcl.h>

#include <cstdint>
#include <mutex>
#include <string>

namespace ZelRT {

/* One command running on this thread. A callback may run commands of its
 * own; those nest, each with its own context. */
struct CommandContext {
    Tcl_Interp *interp;
    CommandContext *outer;
    std::string lastError;     // text of the last Error message of the call
    bool statusFailed = false; // checkZelStatus raised
    bool nestingLimit = false; // a callback stopped at Tcl's nesting limit
};

/* This thread's slot for its innermost command. Out of line so that a
 * caller keeps the address: the compiler would find it again at each use,
 * and each finding is a call. */
CommandContext **innermostSlot();

/* Makes a context current on this thread for its lifetime. */
class CommandScope {
public:
    explicit CommandScope(Tcl_Interp *interp) : slot_(innermostSlot()), context{interp, *slot_, std::string(), false, false} {
        *slot_ = &context;
    }
    ~CommandScope() { *slot_ = context.outer; }
    CommandScope(const CommandScope &) = delete;
    CommandScope &operator=(const CommandScope &) = delete;

private:
    CommandContext **slot_;

public:
    CommandContext context;
};

/* The innermost command running on this thread, or null. */
inline CommandContext *currentCommand() { return *innermostSlot(); }

/* Where the library's callbacks are evaluated: the interpreter of the
 * innermost command on this thread (null once it is deleted), else the
 * thread's global interpreter (a sibling extension's command, or none). */
Tcl_Interp *callbackInterp();
/* No command of ours runs on this thread and no interpreter here loaded the
 * extension: a message goes to the session owner's thread. */
bool onForeignThread();

/* After the handler: a nesting limit met inside a callback fails the
 * command, and a failing status gains the library's reason in errorInfo. */
int finishUnusualCommand(Tcl_Interp *interp, const CommandContext &context, int code);
inline int finishCommand(Tcl_Interp *interp, const CommandContext &context, int code) {
    return context.nestingLimit || context.statusFailed ? finishUnusualCommand(interp, context, code) : code;
}

/* This thread's progress slot (ZelTcl_Globals::progressCallBackFunc). Out of
 * line so that a caller keeps the address: the compiler would find it again
 * at each use, and each finding is a call. */
const char **progressSlot();

/* Guards the registry's writes (first initialisation, the subcommand rows)
 * and the list of loaded interpreters. */
std::mutex &registryLock();

/* Router names and the interpreter that created each session, under one
 * lock, so that any thread may create, destroy and call back. */
void recordRouter(uint32_t handle, const char *name, Tcl_Interp *owner);
void forgetRouter(uint32_t handle);
/* Sessions created in a deleted interpreter have no owner from then on. */
void forgetOwner(Tcl_Interp *interp);

} // namespace ZelRT

#endif
