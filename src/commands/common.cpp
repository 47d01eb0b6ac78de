#include "common.h"

#include <stdexcept>

namespace ZelRT {

OptionStrings::OptionStrings(Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[], Tcl_Size from) {
    if (objc <= from) return;
    Tcl_Size total = 0;
    for (Tcl_Size i = from; i < objc; ++i) {
        Tcl_Size length = 0;
        // A malformed list fails the command with Tcl's own message.
        if (Tcl_ListObjLength(interp, objv[i], &length) != TCL_OK) throw std::logic_error(Tcl_GetStringResult(interp));
        total += length;
    }
    texts_.reset(new const char *[static_cast<std::size_t>(total) + 1]);
    held_.reserve(static_cast<std::size_t>(total));
    for (Tcl_Size i = from; i < objc; ++i) {
        Tcl_Size n = 0;
        Tcl_Obj **elements = nullptr;
        Tcl_ListObjGetElements(interp, objv[i], &n, &elements);
        for (Tcl_Size k = 0; k < n; ++k) {
            Tcl_IncrRefCount(elements[k]);
            held_.push_back(elements[k]);
        }
    }
    for (std::size_t k = 0; k < held_.size(); ++k) texts_[k] = Tcl_GetString(held_[k]);
    texts_[held_.size()] = nullptr;
}

OptionStrings::~OptionStrings() {
    for (Tcl_Obj *obj : held_) Tcl_DecrRefCount(obj);
}

Tcl_Obj *newTextObj(const char *buf, std::size_t capacity) {
    const void *nul = std::memchr(buf, '\0', capacity);
    const std::size_t length = nul ? static_cast<std::size_t>(static_cast<const char *>(nul) - buf) : capacity;
    return Tcl_NewStringObj(buf, static_cast<Tcl_Size>(length));
}

Tcl_Obj *newTargetInfoList(const ZelJtag_TargetInfo &info) {
    const char *const texts[11] = {info.text1, info.text2, info.text3, info.text4, info.text5, info.text6,
                                   info.text7, info.text8, info.text9, info.text10, info.text11};
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (const char *text : texts) Tcl_ListObjAppendElement(nullptr, list, newTextObj(text, ZELJTAG_INFO_TEXT_SIZE));
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(info.number));
    return list;
}

} // namespace ZelRT
