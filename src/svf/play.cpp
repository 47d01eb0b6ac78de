/*
 * The Tcl package zeljtag::svf: ::zeljtag::svf::play over ZelJtag_svf_play.
 *
 * A sibling of the zeljtagtcl extension, built on its toolkit (the argument
 * reader, the status check and the progress bridge), so that handles,
 * failures and progress procedures behave as in the five commands. The five
 * commands and their subcommand lists stay exactly as they are.
 */
#include <tcl.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "../core/guard.h"
#include "ZelJtagSvf.h"
#include "zeltcl/ZelTcl_Globals.h"
#include "zeltcl/Zel_TclArgs.h"

namespace {

using ZelRT::ZelTcl_Globals;

const char USAGE[] = "::zeljtag::svf::play handle file ?-progress proc?";

// The progress slot of the toolkit holds the procedure for this call alone.
class ProgressSlot {
public:
    explicit ProgressSlot(const char *proc) { ZelTcl_Globals::progressCallBackFunc = proc; }
    ~ProgressSlot() { ZelTcl_Globals::progressCallBackFunc = nullptr; }
    ProgressSlot(const ProgressSlot &) = delete;
    ProgressSlot &operator=(const ProgressSlot &) = delete;
};

void put(Tcl_Obj *dict, const char *key, uint64_t value) {
    Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj(key, -1), Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(value)));
}

int play(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    return ZelRT::guarded(interp, [&] {
        ZelRT::Zel_TclArgs args(interp, objc, objv, USAGE, 3, 5);
        const uint32_t handle = args.getSessionHandleArg(1);
        const char *path = args.getCStrArg(2);
        const char *proc = nullptr;
        if (objc == 4 || (objc == 5 && std::strcmp(args.getCStrArg(3), "-progress") != 0))
            throw std::logic_error(std::string("Usage: ") + USAGE);
        if (objc == 5) proc = args.getCStrArg(4);
        const bool withProgress = proc && *proc && std::strcmp(proc, "0") != 0;
        ProgressSlot slot(withProgress ? proc : nullptr);
        ZelJtag_SvfResult r;
        const uint32_t status = ZelJtag_svf_play(handle, path, withProgress ? progressCallBack : nullptr, &r);
        try {
            checkZelStatus(status);
        } catch (const std::logic_error &) {
            // The error code is set; the script reads what went wrong, where.
            throw std::logic_error(r.message[0] ? r.message : "Status returned ZEL_FAILURE");
        }
        Tcl_Obj *result = Tcl_NewDictObj();
        put(result, "scans", r.scans);
        put(result, "checked_bits", r.checkedBits);
        put(result, "elapsed_us", r.elapsedMicroseconds);
        Tcl_SetObjResult(interp, result);
        return TCL_OK;
    });
}

} // namespace

extern "C" __attribute__((visibility("default"))) int Zeljtagsvftcl_Init(Tcl_Interp *interp) {
    if (!Tcl_InitStubs(interp, "8.6-", 0)) return TCL_ERROR;
    // The toolkit's registry must be set up, and this interpreter known to
    // it, even when this module is loaded before the extension.
    if (!Tcl_PkgPresent(interp, "zeljtagtcl", nullptr, 0)) {
        Tcl_ResetResult(interp);
        if (Zeljtagtcl_Init(interp) != TCL_OK) return TCL_ERROR;
    }
    if (!Tcl_FindNamespace(interp, "::zeljtag::svf", nullptr, 0) &&
        !Tcl_CreateNamespace(interp, "::zeljtag::svf", nullptr, nullptr))
        return TCL_ERROR;
    Tcl_CreateObjCommand(interp, "::zeljtag::svf::play", play, nullptr, nullptr);
    return Tcl_PkgProvide(interp, "zeljtag::svf", ZELTCL_SVF_VERSION);
}
