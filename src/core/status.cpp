#include <stdexcept>
#include <string>

#include "bridge.h"
#include "zeltcl/ZelTcl_Globals.h"

namespace {

const char *resultCodeName(unsigned code) {
    switch (code) {
    case 1: return "ZEL_RESULT_CODE_INVALID_ARGUMENTS";
    case 2: return "ZEL_RESULT_CODE_INVALID_HANDLE";
    case 3: return "ZEL_RESULT_CODE_TARGET_NOT_OPEN";
    case 4: return "ZEL_RESULT_CODE_TARGET_NOT_LOCKED";
    case 7: return "ZEL_RESULT_CODE_READ_WRITE_ERROR";
    case 8: return "ZEL_RESULT_CODE_ALREADY_LOCKED";
    case 9: return "ZEL_RESULT_CODE_NO_TARGET_POWER";
    case 10: return "ZEL_RESULT_CODE_NO_ATTACHED_CABLE";
    case 16: return "ZEL_RESULT_CODE_INVALID_TARGET_OPTION";
    case 17: return "ZEL_RESULT_CODE_INVALID_TARGET_SPEED";
    default: return "ZEL_RESULT_CODE_UNKNOWN_ERROR";
    }
}

} // namespace

extern "C" void checkZelStatus(unsigned status) {
    if (!(status & 0x80000000u)) return;
    const unsigned code = status & 0xFFFFu;
    const std::string decimal = std::to_string(code);
    // The error code goes to the interpreter running the command (this
    // thread's global interpreter for a sibling extension's command); with
    // none alive there is nowhere to put it.
    Tcl_Interp *target = ZelRT::callbackInterp();
    if (target && !Tcl_InterpDeleted(target))
        Tcl_SetErrorCode(target, "ZEL_FAILURE", decimal.c_str(), resultCodeName(code), static_cast<char *>(nullptr));
    if (ZelRT::CommandContext *command = ZelRT::currentCommand()) command->statusFailed = true;
    throw std::logic_error("Status returned ZEL_FAILURE");
}
