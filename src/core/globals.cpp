#include <mutex>

#include "bridge.h"
#include "zeltcl/ZelTcl_Globals.h"

namespace ZelRT {

ZelTcl_SubcommandMap *ZelTcl_Globals::subcommands = nullptr;
const char *ZelTcl_Globals::HANDLE_PREFIX = nullptr;
thread_local const char *ZelTcl_Globals::progressCallBackFunc = nullptr;
thread_local Tcl_Interp *ZelTcl_Globals::globalInterp = nullptr;
ZelTcl_RouterMap *ZelTcl_Globals::messageRouterMap = nullptr;

const char **progressSlot() { return &ZelTcl_Globals::progressCallBackFunc; }

std::mutex &registryLock() {
    // Never destroyed, like the registry itself.
    static std::mutex *lock = new std::mutex();
    return *lock;
}

unsigned Zel_registerRead(int, unsigned *value, char *, unsigned) {
    if (value) *value = 1;
    return 0;
}

} // namespace ZelRT

namespace {
int globalsInitialised = 0;
}

extern "C" void ZelTcl_Globals_Init(void) {
    using ZelRT::ZelTcl_Globals;
    // Interpreters on several threads may load the extension at once.
    std::lock_guard<std::mutex> hold(ZelRT::registryLock());
    if (globalsInitialised) return;
    globalsInitialised = 1;
    ZelTcl_Globals::HANDLE_PREFIX = "ZelHandle";
    ZelTcl_Globals::subcommands = new ZelRT::ZelTcl_SubcommandMap(100);
    ZelTcl_Globals::messageRouterMap = new ZelRT::ZelTcl_RouterMap();
    ZelTcl_Globals::progressCallBackFunc = nullptr;
    ZelTcl_Globals::globalInterp = nullptr;
}
