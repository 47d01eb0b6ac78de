/* ::lumenhawk::zeljtag_file: the library's scan-file output. */
#include "common.h"

namespace ZelRT {

namespace {

template <class Call>
int handleAndText(Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[], const char *usage, Call call) {
    return guarded(interp, [&] {
        Zel_TclArgs args(interp, objc, objv, usage, 4, 4);
        const uint32_t handle = args.getSessionHandleArg(2);
        const char *text = args.getCStrArg(3);
        checkZelStatus(call(handle, text));
        return TCL_OK;
    });
}

} // namespace

ZELTCL_HANDLER(file_is_file_output) {
    return numberOut(interp, objc, objv, "::lumenhawk::zeljtag_file is_file_output handle", 0,
                     [](uint32_t h, const uint32_t *, uint32_t *out) { return ZelJtag_file_isFileOutput(h, out); });
}

ZELTCL_HANDLER(file_write_comment) {
    return handleAndText(interp, objc, objv, "::lumenhawk::zeljtag_file write_comment handle text",
                         ZelJtag_file_writeComment);
}

ZELTCL_HANDLER(file_write_header) {
    return handleAndText(interp, objc, objv, "::lumenhawk::zeljtag_file write_header handle text",
                         ZelJtag_file_writeHeader);
}

ZELTCL_HANDLER(file_scan_end_state) {
    return handleAndNumbers(interp, objc, objv, "::lumenhawk::zeljtag_file scan_end_state handle mode state", 2,
                            [](uint32_t h, const uint32_t *n) { return ZelJtag_file_scanEndState(h, n[0], n[1]); });
}

ZELTCL_HANDLER(file_start_operation) {
    return handleAndNumbers(interp, objc, objv, "::lumenhawk::zeljtag_file start_operation handle retry", 1,
                            [](uint32_t h, const uint32_t *n) { return ZelJtag_file_startOperation(h, n[0]); });
}

} // namespace ZelRT
