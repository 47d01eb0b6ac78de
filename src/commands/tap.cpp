/* ::lumenhawk::zeljtag_tap: chain configuration, navigation and shifts. */
#include <string>

#include "common.h"
#include "../args/hexbits.h"

namespace ZelRT {

namespace {

#define TAP_USAGE(word, args) "::lumenhawk::zeljtag_tap " word " handle " args

/* A text getter: the handle, a device index, and a text buffer of `room`
 * bytes that becomes the result. */
template <std::size_t room, class Call>
int deviceText(Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[], const char *usage, Call call) {
    return guarded(interp, [&] {
        Zel_TclArgs args(interp, objc, objv, usage, 4, 4);
        const uint32_t handle = args.getSessionHandleArg(2);
        const uint32_t deviceIndex = args.getUIntArg(3);
        char text[room];
        checkZelStatus(call(handle, deviceIndex, text, static_cast<uint32_t>(room)));
        setTextResult(interp, text, room);
        return TCL_OK;
    });
}

/* A text setter: the handle, a device index and a text passed as typed. */
template <class Call>
int deviceSetText(Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[], const char *usage, Call call) {
    return guarded(interp, [&] {
        Zel_TclArgs args(interp, objc, objv, usage, 5, 5);
        const uint32_t handle = args.getSessionHandleArg(2);
        const uint32_t deviceIndex = args.getUIntArg(3);
        const char *text = args.getCStrArg(4);
        checkZelStatus(call(handle, deviceIndex, text));
        return TCL_OK;
    });
}

/* Room on the stack for each bit string of a short shift: a scan of up to
 * this many bytes makes no allocation of its own. */
constexpr std::size_t STACK_BYTES = 256;

/* Zeros to the first n bytes of room, which has STACK_BYTES of them. */
inline void zeroBytes(unsigned char *room, std::size_t n) {
    // A short field in one store: the room past n is free.
    if (n <= 8)
        std::memset(room, 0, 8);
    else
        std::memset(room, 0, n);
}
static_assert(STACK_BYTES >= 8, "zeroBytes writes 8 bytes");

/* The bytes of one bit string: on the stack when they fit, else on the heap. */
class Bytes {
public:
    unsigned char *make(std::size_t n) {
        if (n <= STACK_BYTES) return data_ = local_;
        heap_.reset(new unsigned char[n]);
        return data_ = heap_.get();
    }
    /* As make, the n bytes zero. */
    unsigned char *makeZeros(std::size_t n) {
        unsigned char *p = make(n);
        zeroBytes(p, n); // a short field is on the stack, with room for 8
        return p;
    }
    unsigned char *data() const { return data_; }
    void release() {
        heap_.reset();
        data_ = nullptr;
    }

private:
    unsigned char *data_ = nullptr;
    std::unique_ptr<unsigned char[]> heap_;
    unsigned char local_[STACK_BYTES];
};

std::logic_error allocationFailure(uint32_t bitCount) {
    return std::logic_error("bitCount " + std::to_string(bitCount) + ": cannot allocate the shift buffers");
}

struct ShiftArgs {
    uint32_t handle, deviceIndex, shiftMode, exitState, bitCount;
    ZelJtag_ProgressFn progress;
    const unsigned char *tdi, *tdiMask, *tdoMask;
    unsigned char *tdo;
};

/* The TDO bits as the command's result: upper-case hex text, written
 * straight into the result's string. */
void setHexResult(Tcl_Interp *interp, const unsigned char *tdo, uint32_t bitCount) {
    const std::size_t chars = 2 * ((static_cast<std::size_t>(bitCount) + 7) / 8);
    Tcl_Obj *result = Tcl_GetObjResult(interp);
    if (!Tcl_IsShared(result) && !result->typePtr) {
        // The interpreter's fresh result takes the text as its own string:
        // no object made, none freed and no copy.
        if (char *text = newStringRep(result, chars)) {
            bitsToHex(tdo, bitCount, text);
            return;
        }
    }
    result = Tcl_NewObj();
    Tcl_IncrRefCount(result);
    if (!Tcl_AttemptSetObjLength(result, static_cast<Tcl_Size>(chars))) {
        Tcl_DecrRefCount(result);
        throw allocationFailure(bitCount);
    }
    bitsToHex(tdo, bitCount, result->bytes);
    Tcl_SetObjResult(interp, result);
    Tcl_DecrRefCount(result);
}

/* A short shift without options whose words are all plain: a handle read
 * before, numbers as getUIntArg reads them, hex digits. It needs no argument
 * reader and no buffer beyond its stack. False, with nothing done, for
 * anything else: the general reading then starts over, and so every message
 * stays its own. */
template <class Call>
bool plainShortShift(Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[], bool device, Call &call) {
    const int d = device ? 1 : 0;
    ShiftArgs s{};
    if (objc != 8 + d || !readHandle(objv[2], &s.handle) || (device && !plainUInt(objv[3], &s.deviceIndex)) ||
        !plainUInt(objv[3 + d], &s.shiftMode) || !plainUInt(objv[4 + d], &s.exitState) ||
        !plainUInt(objv[6 + d], &s.bitCount) || s.bitCount == 0 || s.bitCount > 8 * STACK_BYTES)
        return false;
    const std::size_t bytes = (s.bitCount + 7) / 8;
    unsigned char tdi[STACK_BYTES], tdo[STACK_BYTES];
    Tcl_Obj *hex = objv[7 + d];
    const char *text = textOf(hex);
    if (!hexToBits(text, static_cast<std::size_t>(hex->length), 2 * bytes, tdi)) return false;
    zeroBytes(tdo, bytes);
    ProgressSlot progress(textOf(objv[5 + d]));
    s.progress = progress.callback();
    s.tdi = tdi;
    s.tdo = tdo;
    checkStatus(call(s));
    setHexResult(interp, tdo, s.bitCount);
    return true;
}

/* The four shift subcommands: `device` says whether a device index stands
 * at index 3, moving every later argument one place on. The hex arguments
 * go straight into bytes and the TDO bytes straight into the result text. */
template <class Call>
int shift(Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[], const char *usage, bool device, Call call) {
    return guarded(interp, [&] {
        if (plainShortShift(interp, objc, objv, device, call)) return TCL_OK;
        const int d = device ? 1 : 0;
        Zel_TclArgs args(Zel_TclArgs::LazyUsage{}, interp, objc, objv, usage, 8 + d, 14 + d);
        ShiftArgs s{};
        s.handle = args.getSessionHandleArg(2);
        if (device) s.deviceIndex = uintArg(args, 3);
        s.shiftMode = uintArg(args, 3 + d);
        s.exitState = uintArg(args, 4 + d);
        ProgressSlot progress(args.getCStrArg(5 + d));
        s.progress = progress.callback();
        s.bitCount = uintArg(args, 6 + d);
        const int bitCount = static_cast<int>(s.bitCount);
        const std::size_t bytes = (static_cast<std::size_t>(s.bitCount) + 7) / 8;

        // The TDO buffer starts as zeros, or as -hextdobuf's bytes.
        Bytes tdi, tdiMask, tdoMask, tdo;
        try {
            // A count of 2^31 or more fails in getHexBits before anything is made.
            if (bitCount >= 0) tdo.makeZeros(bytes);
            args.getHexBits(7 + d, bitCount, bitCount >= 0 ? tdi.make(bytes) : nullptr);
            static const char *const OPTIONS[3] = {"-hextdimask", "-hextdomask", "-hextdobuf"};
            for (Tcl_Size i = 8 + d; i < objc;) {
                const char *word = args.getCStrArg(i);
                int option = -1;
                for (int k = 0; k < 3 && option < 0; ++k)
                    if (std::strcmp(word, OPTIONS[k]) == 0) option = k;
                if (option < 0) {
                    ++i; // not an option: skipped alone
                    continue;
                }
                if (i + 1 >= objc) throw std::logic_error(std::string(OPTIONS[option]) + " requires argument");
                Bytes *const values[3] = {&tdiMask, &tdoMask, &tdo};
                Bytes &value = *values[option];
                // A later value replaces an earlier one in place.
                args.getHexBits(i + 1, bitCount, value.data() ? value.data() : value.make(bytes));
                i += 2;
            }
        } catch (const std::bad_alloc &) {
            throw allocationFailure(s.bitCount);
        }

        s.tdi = tdi.data();
        s.tdiMask = tdiMask.data();
        s.tdoMask = tdoMask.data();
        s.tdo = tdo.data();
        checkStatus(call(s));
        // Freed before the result text is made, which lowers the peak.
        tdi.release();
        tdiMask.release();
        tdoMask.release();
        if (s.bitCount != 0) setHexResult(interp, tdo.data(), s.bitCount);
        return TCL_OK;
    });
}

#define SHIFT_OPTIONS " (optional: -hextdimask hextdimask -hextdomask hextdomask -hextdobuf hextdobuf)"

} // namespace

ZELTCL_HANDLER(tap_autodetect_chain) {
    return handleAndNumbers(interp, objc, objv, TAP_USAGE("autodetect_chain", "algorithm"), 1,
                            [](uint32_t h, const uint32_t *n) { return ZelJtag_tap_autodetectChain(h, n[0]); });
}

ZELTCL_HANDLER(tap_interrogate_chain) {
    return handleAndNumbers(interp, objc, objv, TAP_USAGE("interrogate", "algorithm"), 1,
                            [](uint32_t h, const uint32_t *n) { return ZelJtag_tap_interrogateChain(h, n[0]); });
}

ZELTCL_HANDLER(tap_get_device_count) {
    return numberOut(interp, objc, objv, "::lumenhawk::zeljtag_tap get_device_count handle", 0,
                     [](uint32_t h, const uint32_t *, uint32_t *out) { return ZelJtag_tap_getDeviceCount(h, out); });
}

ZELTCL_HANDLER(tap_set_device_count) {
    return handleAndNumbers(interp, objc, objv, TAP_USAGE("set_device_count", "count"), 1,
                            [](uint32_t h, const uint32_t *n) { return ZelJtag_tap_setDeviceCount(h, n[0]); });
}

ZELTCL_HANDLER(tap_get_bypass_cmd) {
    return deviceText<33>(interp, objc, objv, TAP_USAGE("get_bypass_cmd", "deviceIndex"), ZelJtag_tap_getBypassCmd);
}

ZELTCL_HANDLER(tap_set_bypass_cmd) {
    return deviceSetText(interp, objc, objv, TAP_USAGE("set_bypass_cmd", "deviceIndex cmd_bypass"),
                         ZelJtag_tap_setBypassCmd);
}

ZELTCL_HANDLER(tap_get_irlength) {
    return numberOut(interp, objc, objv, TAP_USAGE("get_irlength", "deviceIndex"), 1,
                     [](uint32_t h, const uint32_t *n, uint32_t *out) { return ZelJtag_tap_getIRLength(h, n[0], out); });
}

ZELTCL_HANDLER(tap_set_irlength) {
    return handleAndNumbers(interp, objc, objv, TAP_USAGE("set_irlength", "deviceIndex irlen"), 2,
                            [](uint32_t h, const uint32_t *n) { return ZelJtag_tap_setIRLength(h, n[0], n[1]); });
}

ZELTCL_HANDLER(tap_get_device_idcode) {
    return deviceText<128>(interp, objc, objv, TAP_USAGE("get_device_idcode", "deviceIndex"),
                           ZelJtag_tap_getDeviceIdcode);
}

ZELTCL_HANDLER(tap_set_device_idcode) {
    return deviceSetText(interp, objc, objv, TAP_USAGE("set_device_idcode", "deviceIndex idcode"),
                         ZelJtag_tap_setDeviceIdcode);
}

ZELTCL_HANDLER(tap_navigate) {
    return guarded(interp, [&] {
        Zel_TclArgs args(interp, objc, objv, TAP_USAGE("navigate", "newState clockRepeat microSeconds"), 6, 6);
        const uint32_t handle = args.getSessionHandleArg(2);
        const uint32_t newState = args.getUIntArg(3);
        const uint32_t clockRepeat = args.getUIntArg(4);
        const uint32_t microSeconds = args.getUIntArg(5);
        checkZelStatus(ZelJtag_tap_navigate(handle, newState, clockRepeat, microSeconds));
        return TCL_OK;
    });
}

ZELTCL_HANDLER(tap_shift_chain_ir) {
    return shift(interp, objc, objv,
                 TAP_USAGE("shift_chain_ir", "shiftMode exitState progressFunc bitCount hextdibuf") SHIFT_OPTIONS, false,
                 [](const ShiftArgs &s) {
                     return ZelJtag_tap_shiftChainIR(s.handle, s.shiftMode, s.exitState, s.progress, s.bitCount, s.tdi,
                                                     s.tdo, s.tdiMask, s.tdoMask);
                 });
}

ZELTCL_HANDLER(tap_shift_device_ir) {
    return shift(interp, objc, objv,
                 TAP_USAGE("shift_device_ir", "deviceIndex shiftMode exitState progressFunc bitCount hextdibuf")
                     SHIFT_OPTIONS,
                 true, [](const ShiftArgs &s) {
                     return ZelJtag_tap_shiftDeviceIR(s.handle, s.deviceIndex, s.shiftMode, s.exitState, s.progress,
                                                      s.bitCount, s.tdi, s.tdo, s.tdiMask, s.tdoMask);
                 });
}

ZELTCL_HANDLER(tap_shift_chain_dr) {
    return shift(interp, objc, objv,
                 TAP_USAGE("shift_chain_dr", "shiftMode exitState progressFunc bitCount hextdibuf") SHIFT_OPTIONS, false,
                 [](const ShiftArgs &s) {
                     return ZelJtag_tap_shiftChainDR(s.handle, s.shiftMode, s.exitState, s.progress, s.bitCount, s.tdi,
                                                     s.tdo, s.tdiMask, s.tdoMask);
                 });
}

ZELTCL_HANDLER(tap_shift_device_dr) {
    return shift(interp, objc, objv,
                 TAP_USAGE("shift_device_dr", "deviceIndex shiftMode exitState progressFunc bitCount hextdibuf")
                     SHIFT_OPTIONS,
                 true, [](const ShiftArgs &s) {
                     return ZelJtag_tap_shiftDeviceDR(s.handle, s.deviceIndex, s.shiftMode, s.exitState, s.progress,
                                                      s.bitCount, s.tdi, s.tdo, s.tdiMask, s.tdoMask);
                 });
}

} // namespace ZelRT
