#include "zeltcl/ZelTcl_Globals.h"

namespace ZelRT {

ZelTcl_SubcommandMap *ZelTcl_Globals::subcommands = nullptr;
const char *ZelTcl_Globals::HANDLE_PREFIX = nullptr;
const char *ZelTcl_Globals::progressCallBackFunc = nullptr;
Tcl_Interp *ZelTcl_Globals::globalInterp = nullptr;
ZelTcl_RouterMap *ZelTcl_Globals::messageRouterMap = nullptr;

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
    if (globalsInitialised) return;
    globalsInitialised = 1;
    ZelTcl_Globals::HANDLE_PREFIX = "ZelHandle";
    ZelTcl_Globals::subcommands = new ZelRT::ZelTcl_SubcommandMap(100);
    ZelTcl_Globals::messageRouterMap = new ZelRT::ZelTcl_RouterMap();
    ZelTcl_Globals::progressCallBackFunc = nullptr;
    ZelTcl_Globals::globalInterp = nullptr;
}
