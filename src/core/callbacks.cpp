#include <cstdio>
#include <string>

#include "zeltcl/ZelTcl_Globals.h"

using ZelRT::ZelTcl_Globals;

namespace {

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

void evalScript(Tcl_Interp *interp, const std::string &script) {
    Tcl_EvalEx(interp, script.c_str(), static_cast<Tcl_Size>(script.size()), 0);
}

void putsLine(Tcl_Interp *interp, const std::string &line) {
    Tcl_Obj *cmd[2] = {Tcl_NewStringObj("puts", 4), Tcl_NewStringObj(line.data(), static_cast<Tcl_Size>(line.size()))};
    Tcl_IncrRefCount(cmd[0]);
    Tcl_IncrRefCount(cmd[1]);
    Tcl_EvalObjv(interp, 2, cmd, 0);
    Tcl_DecrRefCount(cmd[0]);
    Tcl_DecrRefCount(cmd[1]);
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

} // namespace

extern "C" void default_messageRouter(uint32_t, int32_t msgType, const char *text) {
    Tcl_Interp *interp = ZelTcl_Globals::globalInterp;
    if (!interp) return;
    std::string line;
    if (msgType != 32768) line = std::string(typeLabel(msgType)) + (text ? text : "");
    putsLine(interp, line);
}

extern "C" void messageRouter(uint32_t handle, int32_t msgType, const char *text) {
    Tcl_Interp *interp = ZelTcl_Globals::globalInterp;
    if (!interp) return;
    const char *name = nullptr;
    if (ZelTcl_Globals::messageRouterMap) {
        auto it = ZelTcl_Globals::messageRouterMap->find(handle);
        if (it != ZelTcl_Globals::messageRouterMap->end()) name = it->second;
    }
    if (name && *name) {
        const std::string handleStr = handleText(handle);
        const std::string type = std::to_string(msgType);
        evalScript(interp, std::string(name) + " " + quotedWords({handleStr.c_str(), type.c_str(), text ? text : ""}));
    } else if (handle == 0) {
        default_messageRouter(0, msgType, text);
    } else {
        putsLine(interp, "Error:messageRouterFn is not set correctly.\n");
    }
}

extern "C" int32_t progressCallBack(uint32_t handle, int32_t second, int32_t third, int32_t fourth) {
    Tcl_Interp *interp = ZelTcl_Globals::globalInterp;
    const char *proc = ZelTcl_Globals::progressCallBackFunc;
    if (!interp || !proc) return 0;
    std::string script = std::string(proc) + " " + handleText(handle) + " " + std::to_string(second) + " " +
                         std::to_string(third) + " " + std::to_string(fourth);
    evalScript(interp, script);
    int value = 0;
    if (Tcl_GetIntFromObj(interp, Tcl_GetObjResult(interp), &value) != TCL_OK) return 0;
    return value;
}
