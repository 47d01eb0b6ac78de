/* ::lumenhawk::zeljtag_db: the library's device database and BSDL parser. */
#include <cstdio>
#include <string>

#include "common.h"

namespace ZelRT {

namespace {

/* The data argument as the library may read it: bufLen bytes, never past
 * the argument's own. When bufLen is one more than the real length the
 * library reads a copy followed by a zero byte. */
class DataArgument {
public:
    DataArgument(uint32_t handle, const unsigned char *bytes, Tcl_Size realLength, uint32_t specified,
                 const char *mismatchMessage)
        : bytes_(bytes) {
        // 64 bits: a Tcl 9 value may be longer than 4 GiB.
        const uint64_t real = static_cast<uint64_t>(realLength);
        if (!(real <= uint64_t{specified} + 1u && specified <= real + 1u)) {
            char line[96];
            std::snprintf(line, sizeof line, "Real length:%llu  -  specified length:%u\n",
                          static_cast<unsigned long long>(real), specified);
            const std::string text = std::string(mismatchMessage) + line;
            (void)ZelJtag_session_sendMessage(handle, 256, text.c_str());
            throw std::logic_error("");
        }
        if (specified > real) {
            copy_.assign(bytes, bytes + realLength);
            copy_.push_back(0);
            bytes_ = copy_.data();
        }
    }
    const unsigned char *bytes() const { return bytes_; }

private:
    const unsigned char *bytes_;
    std::vector<unsigned char> copy_;
};

/* Lookups by IDCODE text: the handle, the idcode, one library call. */
template <class Call>
int idcodeLookup(Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[], const char *usage, Call call) {
    return guarded(interp, [&] {
        Zel_TclArgs args(interp, objc, objv, usage, 4, 4);
        const uint32_t handle = args.getSessionHandleArg(2);
        const char *idcode = args.getCStrArg(3);
        call(handle, idcode);
        return TCL_OK;
    });
}

/* The four outputs of the BSDL parsers as a list. */
struct BsdlOutputs {
    char entity[128];
    int32_t irLength = 0;
    char idcode[128];
    char bypass[33];

    Tcl_Obj *list() const {
        Tcl_Obj *l = Tcl_NewListObj(0, nullptr);
        Tcl_ListObjAppendElement(nullptr, l, newTextObj(entity, sizeof entity));
        Tcl_ListObjAppendElement(nullptr, l, Tcl_NewIntObj(irLength));
        Tcl_ListObjAppendElement(nullptr, l, newTextObj(idcode, sizeof idcode));
        Tcl_ListObjAppendElement(nullptr, l, newTextObj(bypass, sizeof bypass));
        return l;
    }
};

} // namespace

ZELTCL_HANDLER(db_add_device_data) {
    return guarded(interp, [&] {
        Zel_TclArgs args(interp, objc, objv, "::lumenhawk::zeljtag_db add_device_data handle filename buf bufLen", 6, 6);
        const uint32_t handle = args.getSessionHandleArg(2);
        const char *filename = args.getCStrArg(3);
        Tcl_Size realLength = 0;
        const unsigned char *bytes = args.getByteArrayArg(4, &realLength);
        const uint32_t bufLen = args.getUIntArg(5);
        DataArgument data(handle, bytes, realLength, bufLen, "Error: Real devicedata is different than specified.\n");
        checkZelStatus(ZelJtag_db_addDeviceData(handle, filename, data.bytes(), bufLen));
        return TCL_OK;
    });
}

ZELTCL_HANDLER(db_lookup_device) {
    return idcodeLookup(interp, objc, objv, "::lumenhawk::zeljtag_db lookup_device handle idcode",
                        [&](uint32_t handle, const char *idcode) {
                            char name[128];
                            int32_t irLength = 0;
                            char bypass[33];
                            checkZelStatus(ZelJtag_db_lookupDevice(handle, idcode, name, sizeof name, &irLength,
                                                                   bypass, sizeof bypass));
                            Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
                            Tcl_ListObjAppendElement(nullptr, list, newTextObj(name, sizeof name));
                            Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(irLength));
                            Tcl_ListObjAppendElement(nullptr, list, newTextObj(bypass, sizeof bypass));
                            Tcl_SetObjResult(interp, list);
                        });
}

ZELTCL_HANDLER(db_get_device_name_for_idcode) {
    return idcodeLookup(interp, objc, objv, "::lumenhawk::zeljtag_db get_device_name_for_idcode handle idcode",
                        [&](uint32_t handle, const char *idcode) {
                            char name[128];
                            checkZelStatus(ZelJtag_db_getDeviceNameForIdcode(handle, idcode, name, sizeof name));
                            setTextResult(interp, name, sizeof name);
                        });
}

ZELTCL_HANDLER(db_get_irlength_for_idcode) {
    return idcodeLookup(interp, objc, objv, "::lumenhawk::zeljtag_db get_irlength_for_idcode handle idcode",
                        [&](uint32_t handle, const char *idcode) {
                            int32_t irLength = 0;
                            checkZelStatus(ZelJtag_db_getIRLengthForIdcode(handle, idcode, &irLength));
                            Tcl_SetObjResult(interp, Tcl_NewIntObj(irLength));
                        });
}

ZELTCL_HANDLER(db_get_bypass_for_idcode) {
    return idcodeLookup(interp, objc, objv, "::lumenhawk::zeljtag_db get_bypass_for_idcode handle idcode",
                        [&](uint32_t handle, const char *idcode) {
                            char bypass[33];
                            checkZelStatus(ZelJtag_db_getBypassForIdcode(handle, idcode, bypass, sizeof bypass));
                            setTextResult(interp, bypass, sizeof bypass);
                        });
}

ZELTCL_HANDLER(db_parse_bsdl) {
    return guarded(interp, [&] {
        Zel_TclArgs args(interp, objc, objv, "::lumenhawk::zeljtag_db parse_bsdl handle filename buf bufLen", 6, 6);
        const uint32_t handle = args.getSessionHandleArg(2);
        const char *filename = args.getCStrArg(3);
        Tcl_Size realLength = 0;
        const unsigned char *bytes = args.getByteArrayArg(4, &realLength);
        const uint32_t bufLen = args.getUIntArg(5);
        DataArgument data(handle, bytes, realLength, bufLen, "Error: Real bufLen is different than specified.\n");
        BsdlOutputs out;
        checkZelStatus(ZelJtag_db_parseBSDL(handle, filename, data.bytes(), bufLen, out.entity, sizeof out.entity,
                                            &out.irLength, out.idcode, sizeof out.idcode, out.bypass,
                                            sizeof out.bypass));
        Tcl_SetObjResult(interp, out.list());
        return TCL_OK;
    });
}

ZELTCL_HANDLER(db_parse_bsdl_file) {
    return guarded(interp, [&] {
        Zel_TclArgs args(interp, objc, objv, "::lumenhawk::zeljtag_db parse_bsdl_file handle filename", 4, 4);
        const uint32_t handle = args.getSessionHandleArg(2);
        const char *filename = args.getCStrArg(3);
        BsdlOutputs out;
        checkZelStatus(ZelJtag_db_parseBSDLFile(handle, filename, out.entity, sizeof out.entity, &out.irLength,
                                                out.idcode, sizeof out.idcode, out.bypass, sizeof out.bypass));
        Tcl_SetObjResult(interp, out.list());
        return TCL_OK;
    });
}

} // namespace ZelRT
