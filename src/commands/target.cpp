/* ::lumenhawk::zeljtag_target: open, locks, pins, raw commands, options. */
#include <algorithm>
#include <climits>
#include <string>

#include "common.h"

namespace ZelRT {

ZELTCL_HANDLER(target_open) {
    return guarded(interp, [&] {
        Zel_TclArgs args(interp, objc, objv,
                         "::lumenhawk::zeljtag_target open handle targetName progressCallBackFunc args...", 5, INT_MAX);
        const uint32_t handle = args.getSessionHandleArg(2);
        const char *targetName = args.getCStrArg(3);
        ProgressSlot progress(args.getCStrArg(4));
        OptionStrings options(interp, objc, objv, 5);
        ZelJtag_TargetInfo info;
        std::memset(&info, 0, sizeof info);
        checkZelStatus(ZelJtag_target_open(handle, targetName, progress.callback(), options.count(), options.array(),
                                           &info));
        Tcl_SetObjResult(interp, newTargetInfoList(info));
        return TCL_OK;
    });
}

ZELTCL_HANDLER(target_close) {
    return handleAndNumbers(interp, objc, objv, "::lumenhawk::zeljtag_target close handle", 0,
                            [](uint32_t h, const uint32_t *) { return ZelJtag_target_close(h); });
}

ZELTCL_HANDLER(target_is_connected) {
    return numberOut(interp, objc, objv, "::lumenhawk::zeljtag_target is_connected handle", 0,
                     [](uint32_t h, const uint32_t *, uint32_t *out) { return ZelJtag_target_isConnected(h, out); });
}

ZELTCL_HANDLER(target_lock) {
    return guarded(interp, [&] {
        Zel_TclArgs args(interp, objc, objv, "::lumenhawk::zeljtag_target lock handle msWait", 4, 4);
        const uint32_t handle = args.getSessionHandleArg(2);
        const uint32_t msWait = args.getUIntArg(3);
        uint32_t lockValue = 0;
        // The outcome reaches the script through lockValue alone.
        (void)ZelJtag_target_lock(handle, msWait, &lockValue);
        setIntResult(interp, lockValue);
        return TCL_OK;
    });
}

ZELTCL_HANDLER(target_unlock) {
    return handleAndNumbers(interp, objc, objv, "::lumenhawk::zeljtag_target unlock handle", 0,
                            [](uint32_t h, const uint32_t *) { return ZelJtag_target_unlock(h); });
}

ZELTCL_HANDLER(target_get_lock_status) {
    return numberOut(interp, objc, objv, "::lumenhawk::zeljtag_target get_lock_status handle", 0,
                     [](uint32_t h, const uint32_t *, uint32_t *out) { return ZelJtag_target_getLockStatus(h, out); });
}

ZELTCL_HANDLER(target_clean_locks) {
    return handleAndNumbers(interp, objc, objv, "::lumenhawk::zeljtag_target clean_locks handle", 0,
                            [](uint32_t h, const uint32_t *) { return ZelJtag_target_cleanLocks(h); });
}

ZELTCL_HANDLER(target_flush) {
    return handleAndNumbers(interp, objc, objv, "::lumenhawk::zeljtag_target flush handle", 0,
                            [](uint32_t h, const uint32_t *) { return ZelJtag_target_flush(h); });
}

ZELTCL_HANDLER(target_set_pin) {
    return handleAndNumbers(interp, objc, objv, "::lumenhawk::zeljtag_target set_pin handle pin value", 2,
                            [](uint32_t h, const uint32_t *n) { return ZelJtag_target_setPin(h, n[0], n[1]); });
}

ZELTCL_HANDLER(target_get_pin) {
    return numberOut(interp, objc, objv, "::lumenhawk::zeljtag_target get_pin handle pin", 1,
                     [](uint32_t h, const uint32_t *n, uint32_t *out) { return ZelJtag_target_getPin(h, n[0], out); });
}

ZELTCL_HANDLER(target_pulse_pin) {
    return handleAndNumbers(interp, objc, objv, "::lumenhawk::zeljtag_target pulse_pin handle pin count", 2,
                            [](uint32_t h, const uint32_t *n) { return ZelJtag_target_pulsePin(h, n[0], n[1]); });
}

ZELTCL_HANDLER(target_wait_time) {
    return handleAndNumbers(interp, objc, objv, "::lumenhawk::zeljtag_target wait_time handle us", 1,
                            [](uint32_t h, const uint32_t *n) { return ZelJtag_target_waitTime(h, n[0]); });
}

ZELTCL_HANDLER(target_set_wait_time_and_retries) {
    return handleAndNumbers(
        interp, objc, objv, "::lumenhawk::zeljtag_target set_wait_time_and_retries handle us retries", 2,
        [](uint32_t h, const uint32_t *n) { return ZelJtag_target_setWaitTimeAndRetries(h, n[0], n[1]); });
}

ZELTCL_HANDLER(target_send_command) {
    return guarded(interp, [&] {
        Zel_TclArgs args(interp, objc, objv,
                         "::lumenhawk::zeljtag_target send_command handle cmd inbuf inbuflen outbuflen progressFunc "
                         "(optional: -textinput -textoutput)",
                         8, 10);
        const uint32_t handle = args.getSessionHandleArg(2);
        const char *cmd = args.getCStrArg(3);
        (void)args.getUIntArg(5); // checked, but the length comes from inbuf itself
        const uint32_t capacity = args.getUIntArg(6);
        uint32_t length = capacity;
        ProgressSlot progress(args.getCStrArg(7));
        bool textInput = false, textOutput = false;
        for (Tcl_Size i = 8; i < objc; ++i) {
            const char *word = args.getCStrArg(i);
            if (std::strcmp(word, "-textinput") == 0) textInput = true;
            else if (std::strcmp(word, "-textoutput") == 0) textOutput = true;
        }
        const unsigned char *input;
        Tcl_Size inputLength = 0;
        if (textInput) {
            input = reinterpret_cast<const unsigned char *>(args.getCStrArg(4));
        } else {
            input = args.getByteArrayArg(4, &inputLength);
            // An empty byte array need not hold even one byte, yet a library
            // may read a zero-length input as text: hand it a real "".
            static const unsigned char EMPTY[1] = {0};
            if (inputLength == 0) input = EMPTY;
        }
        // The library counts input in 32 bits; Tcl 9 values can be longer.
        if (inputLength > INT32_MAX)
            throw std::logic_error("inbuf of " + std::to_string(inputLength) +
                                   " bytes is too long: the library takes at most 2147483647");
        Zel_ByteBuffer output(capacity, 0, 0);
        checkZelStatus(ZelJtag_target_sendCommand(handle, cmd, input, static_cast<int32_t>(inputLength), output.uPtr(),
                                                  &length, progress.callback()));
        const uint32_t n = std::min(length, capacity); // never past the buffer
        Tcl_Obj *data = textOutput ? Tcl_NewStringObj(output.ptr(), static_cast<Tcl_Size>(n))
                                   : Tcl_NewByteArrayObj(output.uPtr(), static_cast<Tcl_Size>(n));
        Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
        Tcl_ListObjAppendElement(nullptr, list, data);
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(static_cast<int32_t>(n)));
        Tcl_SetObjResult(interp, list);
        return TCL_OK;
    });
}

ZELTCL_HANDLER(target_set_option) {
    return guarded(interp, [&] {
        Zel_TclArgs args(interp, objc, objv, "::lumenhawk::zeljtag_target set_option handle key value", 5, 5);
        const uint32_t handle = args.getSessionHandleArg(2);
        const char *key = args.getCStrArg(3);
        const char *value = args.getCStrArg(4);
        checkZelStatus(ZelJtag_target_setOption(handle, key, value));
        return TCL_OK;
    });
}

ZELTCL_HANDLER(target_get_option) {
    return guarded(interp, [&] {
        Zel_TclArgs args(interp, objc, objv, "::lumenhawk::zeljtag_target get_option handle key valueLen", 5, 5);
        const uint32_t handle = args.getSessionHandleArg(2);
        const char *key = args.getCStrArg(3);
        const uint32_t capacity = args.getUIntArg(4);
        uint32_t length = capacity;
        Zel_ByteBuffer value(capacity, 0, 0);
        checkZelStatus(ZelJtag_target_getOption(handle, key, value.ptr(), &length));
        const uint32_t n = std::min(length, capacity); // never past the buffer
        Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(value.ptr(), static_cast<Tcl_Size>(n)));
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(static_cast<int32_t>(n)));
        Tcl_SetObjResult(interp, list);
        return TCL_OK;
    });
}

ZELTCL_HANDLER(target_get_info) {
    return guarded(interp, [&] {
        Zel_TclArgs args(interp, objc, objv, "::lumenhawk::zeljtag_target get_cable_info handle", 3, 3);
        const uint32_t handle = args.getSessionHandleArg(2);
        ZelJtag_TargetInfo info;
        std::memset(&info, 0, sizeof info);
        checkZelStatus(ZelJtag_target_getInfo(handle, &info));
        Tcl_SetObjResult(interp, newTargetInfoList(info));
        return TCL_OK;
    });
}

} // namespace ZelRT
