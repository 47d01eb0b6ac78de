/* ::lumenhawk::zeljtag_session: sessions, messages, version, targets. */
#include <climits>
#include <string>

#include "../core/bridge.h"
#include "common.h"

namespace ZelRT {

namespace {

Tcl_Obj *newHandleObj(uint32_t handle) {
    const std::string text = std::string(ZelTcl_Globals::HANDLE_PREFIX) + std::to_string(static_cast<int32_t>(handle));
    return Tcl_NewStringObj(text.c_str(), static_cast<Tcl_Size>(text.size()));
}

} // namespace

ZELTCL_HANDLER(session_get_api_version) {
    return guarded(interp, [&] {
        Zel_TclArgs args(interp, objc, objv, "::lumenhawk::zeljtag_session get_api_version ", 2, 2);
        uint32_t version = 0;
        char text[128];
        checkZelStatus(ZelJtag_session_getAPIVersion(&version, text, sizeof text));
        Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(static_cast<int32_t>(version)));
        Tcl_ListObjAppendElement(nullptr, list, newTextObj(text, sizeof text));
        Tcl_SetObjResult(interp, list);
        return TCL_OK;
    });
}

ZELTCL_HANDLER(session_send_message) {
    return guarded(interp, [&] {
        Zel_TclArgs args(interp, objc, objv, "::lumenhawk::zeljtag_session send_message handle msgType msg", 5, 5);
        const uint32_t handle = args.getSessionHandleArg(2);
        const uint32_t msgType = args.getUIntArg(3);
        const char *msg = args.getCStrArg(4);
        checkZelStatus(ZelJtag_session_sendMessage(handle, msgType, msg));
        return TCL_OK;
    });
}

ZELTCL_HANDLER(session_create) {
    return guarded(interp, [&] {
        Zel_TclArgs args(interp, objc, objv, "::lumenhawk::zeljtag_session create messageRouterFn args...", 3, INT_MAX);
        const char *router = args.getCStrArg(2);
        const bool named = std::strcmp(router, "0") != 0;
        OptionStrings options(interp, objc, objv, 3);
        uint32_t handle = 0;
        checkZelStatus(ZelJtag_session_create(named ? messageRouter : default_messageRouter, options.count(),
                                              options.array(), &handle));
        recordRouter(handle, router, interp);
        Tcl_SetObjResult(interp, newHandleObj(handle));
        return TCL_OK;
    });
}

ZELTCL_HANDLER(session_destroy) {
    return guarded(interp, [&] {
        Zel_TclArgs args(interp, objc, objv, "::lumenhawk::zeljtag_session destroy handle", 3, 3);
        const uint32_t handle = args.getSessionHandleArg(2);
        checkZelStatus(ZelJtag_session_destroy(handle));
        forgetRouter(handle);
        return TCL_OK;
    });
}

ZELTCL_HANDLER(session_get_target_count) {
    return numberOut(interp, objc, objv, "::lumenhawk::zeljtag_session get_target_count handle", 0,
                     [](uint32_t h, const uint32_t *, uint32_t *out) { return ZelJtag_session_getTargetCount(h, out); });
}

ZELTCL_HANDLER(session_get_target_xml_size_by_index) {
    return numberOut(interp, objc, objv,
                     "::lumenhawk::zeljtag_session get_target_xml_size_by_index handle targetIdx", 1,
                     [](uint32_t h, const uint32_t *n, uint32_t *out) {
                         return ZelJtag_session_getTargetXMLSizeByIndex(h, n[0], out);
                     });
}

ZELTCL_HANDLER(session_get_target_by_index) {
    return guarded(interp, [&] {
        Zel_TclArgs args(interp, objc, objv,
                         "::lumenhawk::zeljtag_session get_target_by_index handle targetIdx xmlBufLen", 5, 5);
        const uint32_t handle = args.getSessionHandleArg(2);
        const uint32_t targetIdx = args.getUIntArg(3);
        const uint32_t xmlBufLen = args.getUIntArg(4);
        Zel_ByteBuffer xml(xmlBufLen, 0, 0);
        char name[1024];
        char description[1024];
        uint32_t number = 0;
        checkZelStatus(ZelJtag_session_getTargetByIndex(handle, targetIdx, xml.ptr(), xmlBufLen, name, sizeof name,
                                                        description, sizeof description, &number));
        Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
        Tcl_ListObjAppendElement(nullptr, list, newTextObj(xml.ptr(), xmlBufLen));
        Tcl_ListObjAppendElement(nullptr, list, newTextObj(name, sizeof name));
        Tcl_ListObjAppendElement(nullptr, list, newTextObj(description, sizeof description));
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(static_cast<int32_t>(number)));
        Tcl_SetObjResult(interp, list);
        return TCL_OK;
    });
}

} // namespace ZelRT
