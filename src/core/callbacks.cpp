#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "bridge.h"
#include "zeltcl/ZelTcl_Globals.h"

using ZelRT::ZelTcl_Globals;

namespace ZelRT {

namespace {

thread_local CommandContext *innermostCommand = nullptr;

/* The thread and interpreter of the command that created a session. */
struct Owner {
    Tcl_Interp *interp;
    Tcl_ThreadId thread;
};

// Guards messageRouterMap and the owners. Held only to look up or copy,
// never while Tcl evaluates anything. Never destroyed: a host may delete an
// interpreter from an exit handler, after static objects are gone.
std::mutex &routerLock() {
    static std::mutex *lock = new std::mutex();
    return *lock;
}

std::map<uint32_t, Owner> &owners() {
    static std::map<uint32_t, Owner> *map = new std::map<uint32_t, Owner>();
    return *map;
}

/* A copy of the router name recorded for the handle; empty for none. */
std::string routerName(uint32_t handle) {
    std::lock_guard<std::mutex> hold(routerLock());
    if (!ZelTcl_Globals::messageRouterMap) return std::string();
    auto it = ZelTcl_Globals::messageRouterMap->find(handle);
    return it != ZelTcl_Globals::messageRouterMap->end() && it->second ? std::string(it->second) : std::string();
}

std::string handleText(uint32_t handle) {
    return std::string(ZelTcl_Globals::HANDLE_PREFIX ? ZelTcl_Globals::HANDLE_PREFIX : "ZelHandle") +
           std::to_string(static_cast<int32_t>(handle));
}

// The arguments as list elements, so that the text reaches the procedure as
// one word exactly as given: no substitution happens inside it.
std::string quotedWords(std::initializer_list<const char *> words) {
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(list);
    for (const char *w : words) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(w, -1));
    std::string out = Tcl_GetString(list);
    Tcl_DecrRefCount(list);
    return out;
}

/* A callback's evaluation stopped at Tcl's nesting limit: the command that
 * made the library call fails with it too, so that a recursion ends with
 * Tcl's error instead of being swallowed level after level. */
void noteFailure(Tcl_Interp *interp) {
    if (!innermostCommand) return;
    Tcl_Obj *options = Tcl_GetReturnOptions(interp, TCL_ERROR);
    Tcl_IncrRefCount(options);
    Tcl_Obj *key = Tcl_NewStringObj("-errorcode", -1);
    Tcl_IncrRefCount(key);
    Tcl_Obj *code = nullptr;
    Tcl_DictObjGet(nullptr, options, key, &code);
    if (code && std::string(Tcl_GetString(code)).rfind("TCL LIMIT STACK", 0) == 0) innermostCommand->nestingLimit = true;
    Tcl_DecrRefCount(key);
    Tcl_DecrRefCount(options);
}

/* The address below which this thread's stack has no room left for another
 * callback, found once per thread; null when the stack is unknown. */
const char *stackFloor() {
    thread_local const char *floor = [] {
        const char *found = nullptr;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0) return found;
        void *low = nullptr;
        std::size_t size = 0;
        if (pthread_attr_getstack(&attr, &low, &size) == 0 && low) {
            // Room for one more level of library and Tcl frames, and for
            // what the callback itself runs.
            const std::size_t reserve = std::max<std::size_t>(256 * 1024, size / 16);
            if (reserve < size) found = static_cast<const char *>(low) + reserve;
        }
        pthread_attr_destroy(&attr);
        return found;
    }();
    return floor;
}

/* Each callback that runs a command which calls back nests C frames that
 * Tcl does not count as its own stack. When Tcl's nesting limit is set
 * higher than the stack holds, stop here as Tcl would at its limit. */
bool stackExhausted() {
    // The frame address, not a local's: a sanitizer may keep locals elsewhere.
    const char *here = static_cast<const char *>(__builtin_frame_address(0));
    const char *floor = stackFloor();
    return floor && here < floor;
}

/* Runs eval() in interp, kept alive until it returns: a callback may delete
 * its own interpreter. A deleted interpreter evaluates nothing. */
template <class Eval> void evalKept(Tcl_Interp *interp, Eval &&eval) {
    if (!interp || Tcl_InterpDeleted(interp)) return;
    if (stackExhausted()) {
        if (innermostCommand) innermostCommand->nestingLimit = true;
        return;
    }
    // Released also when the thread ends inside eval() (thread::exit
    // unwinds through here), so that Tcl can still free the interpreter.
    struct Kept {
        Tcl_Interp *interp;
        ~Kept() { Tcl_Release(interp); }
    } kept{interp};
    Tcl_Preserve(interp);
    eval();
}

void evalScript(Tcl_Interp *interp, const std::string &script) {
    evalKept(interp, [&] {
        if (Tcl_EvalEx(interp, script.c_str(), static_cast<Tcl_Size>(script.size()), 0) == TCL_ERROR) noteFailure(interp);
    });
}

void putsLine(Tcl_Interp *interp, const std::string &line) {
    evalKept(interp, [&] {
        Tcl_Obj *cmd[2] = {Tcl_NewStringObj("puts", 4),
                           Tcl_NewStringObj(line.data(), static_cast<Tcl_Size>(line.size()))};
        Tcl_IncrRefCount(cmd[0]);
        Tcl_IncrRefCount(cmd[1]);
        if (Tcl_EvalObjv(interp, 2, cmd, 0) == TCL_ERROR) noteFailure(interp);
        Tcl_DecrRefCount(cmd[0]);
        Tcl_DecrRefCount(cmd[1]);
    });
}

const char *typeLabel(int32_t msgType) {
    switch (msgType) {
    case 256: return "Error:";
    case 512: return "Warning:";
    case 768: return "Status:";
    case 1024: return "Info:";
    default: return "";
    }
}

void printLabelled(Tcl_Interp *interp, int32_t msgType, const char *text) {
    std::string line;
    if (msgType != 32768) line = std::string(typeLabel(msgType)) + text;
    putsLine(interp, line);
}

void route(Tcl_Interp *interp, uint32_t handle, int32_t msgType, const char *text, const std::string &name) {
    if (!name.empty()) {
        const std::string handleStr = handleText(handle);
        const std::string type = std::to_string(msgType);
        evalScript(interp, name + " " + quotedWords({handleStr.c_str(), type.c_str(), text}));
    } else if (handle == 0) {
        printLabelled(interp, msgType, text);
    } else {
        putsLine(interp, "Error:messageRouterFn is not set correctly.\n");
    }
}

/* The reason of a failing call, for errorInfo. */
void noteMessage(int32_t msgType, const char *text) {
    if (msgType == 256 && innermostCommand) innermostCommand->lastError = text;
}

/* A message from a thread without an interpreter, on its way to the thread
 * of the session's owner. Tcl frees it after the owner's thread has run it;
 * the text lives in the same block. */
struct QueuedMessage {
    Tcl_Event header;
    uint32_t handle;
    int32_t msgType;
    bool labelled; // from default_messageRouter
    char text[1];
};

int runQueuedMessage(Tcl_Event *event, int) {
    const QueuedMessage *m = reinterpret_cast<const QueuedMessage *>(event);
    Tcl_Interp *owner = nullptr;
    {
        std::lock_guard<std::mutex> hold(routerLock());
        auto it = owners().find(m->handle);
        // Destroyed since, or its interpreter deleted: nobody to tell.
        if (it == owners().end() || it->second.thread != Tcl_GetCurrentThread()) return 1;
        owner = it->second.interp;
    }
    if (!owner) return 1;
    if (m->labelled)
        printLabelled(owner, m->msgType, m->text);
    else
        route(owner, m->handle, m->msgType, m->text, routerName(m->handle));
    return 1;
}

void queueToOwner(uint32_t handle, int32_t msgType, const char *text, bool labelled) {
    Tcl_ThreadId thread;
    {
        std::lock_guard<std::mutex> hold(routerLock());
        auto it = owners().find(handle);
        if (it == owners().end() || !it->second.interp) return;
        thread = it->second.thread;
    }
    const std::size_t length = std::strlen(text);
    QueuedMessage *m = reinterpret_cast<QueuedMessage *>(ckalloc(offsetof(QueuedMessage, text) + length + 1));
    m->header.proc = runQueuedMessage;
    m->header.nextPtr = nullptr;
    m->handle = handle;
    m->msgType = msgType;
    m->labelled = labelled;
    std::memcpy(m->text, text, length + 1);
    // A thread that has ended meanwhile has no queue; Tcl then frees the event.
    Tcl_ThreadQueueEvent(thread, &m->header, TCL_QUEUE_TAIL);
    Tcl_ThreadAlert(thread);
}

} // namespace

CommandContext **innermostSlot() { return &innermostCommand; }

bool onForeignThread() { return !innermostCommand && !ZelTcl_Globals::globalInterp; }

Tcl_Interp *callbackInterp() {
    // A command's callbacks belong to the interpreter that runs it: its
    // router and progress procedures are defined there. Tcl keeps that
    // interpreter's memory while the command runs, even if it is deleted.
    if (innermostCommand) return Tcl_InterpDeleted(innermostCommand->interp) ? nullptr : innermostCommand->interp;
    return ZelTcl_Globals::globalInterp;
}

int finishUnusualCommand(Tcl_Interp *interp, const CommandContext &context, int code) {
    if (context.nestingLimit) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("too many nested evaluations (infinite loop?)", -1));
        Tcl_SetErrorCode(interp, "TCL", "LIMIT", "STACK", static_cast<char *>(nullptr));
        return TCL_ERROR;
    }
    if (code == TCL_ERROR && context.statusFailed && !context.lastError.empty()) {
        const std::string reason = "\n    (libZelJtag: " + context.lastError + ")";
        Tcl_AddErrorInfo(interp, reason.c_str());
    }
    return code;
}

void recordRouter(uint32_t handle, const char *name, Tcl_Interp *owner) {
    const std::size_t length = std::strlen(name);
    char *copy = new char[length + 1];
    std::memcpy(copy, name, length + 1);
    std::lock_guard<std::mutex> hold(routerLock());
    auto &routers = *ZelTcl_Globals::messageRouterMap;
    auto it = routers.find(handle);
    if (it != routers.end()) {
        delete[] it->second;
        it->second = copy;
    } else {
        routers.emplace(handle, copy);
    }
    owners()[handle] = Owner{owner, Tcl_GetCurrentThread()};
}

void forgetRouter(uint32_t handle) {
    std::lock_guard<std::mutex> hold(routerLock());
    auto &routers = *ZelTcl_Globals::messageRouterMap;
    auto it = routers.find(handle);
    if (it != routers.end()) {
        delete[] it->second;
        routers.erase(it);
    }
    owners().erase(handle);
}

void forgetOwner(Tcl_Interp *interp) {
    std::lock_guard<std::mutex> hold(routerLock());
    for (auto &entry : owners())
        if (entry.second.interp == interp) entry.second.interp = nullptr;
}

} // namespace ZelRT

using namespace ZelRT;

extern "C" void default_messageRouter(uint32_t handle, int32_t msgType, const char *text) {
    if (!text) text = "";
    if (onForeignThread()) return queueToOwner(handle, msgType, text, true);
    Tcl_Interp *interp = callbackInterp();
    if (!interp) return;
    noteMessage(msgType, text);
    printLabelled(interp, msgType, text);
}

extern "C" void messageRouter(uint32_t handle, int32_t msgType, const char *text) {
    if (!text) text = "";
    if (onForeignThread()) return queueToOwner(handle, msgType, text, false);
    Tcl_Interp *interp = callbackInterp();
    if (!interp) return;
    noteMessage(msgType, text);
    route(interp, handle, msgType, text, routerName(handle));
}

extern "C" int32_t progressCallBack(uint32_t handle, int32_t second, int32_t third, int32_t fourth) {
    Tcl_Interp *interp = callbackInterp();
    const char *proc = ZelTcl_Globals::progressCallBackFunc;
    if (!interp || !proc) return 0;
    const std::string script = std::string(proc) + " " + handleText(handle) + " " + std::to_string(second) + " " +
                               std::to_string(third) + " " + std::to_string(fourth);
    int value = 0;
    evalKept(interp, [&] {
        if (Tcl_EvalEx(interp, script.c_str(), static_cast<Tcl_Size>(script.size()), 0) == TCL_ERROR) noteFailure(interp);
        if (Tcl_GetIntFromObj(interp, Tcl_GetObjResult(interp), &value) != TCL_OK) value = 0;
    });
    return value;
}
