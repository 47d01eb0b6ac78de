/* The shape shared by the subcommand handlers. */
#ifndef ZELTCL_COMMON_H
#define ZELTCL_COMMON_H

#include "zeltcl/ZelTcl_Tcl.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "../args/quickargs.h"
#include "../core/bridge.h"
#include "../core/guard.h"
#include "ZelJtag.h"
#include "Zel_ByteBuffer.h"
#include "handlers.h"
#include "zeltcl/ZelTcl_Globals.h"
#include "zeltcl/Zel_TclArgs.h"

namespace ZelRT {

/* Sets this thread's progress slot to the script's word for the life of a
 * command and gives back what it held on every way out: a progress
 * procedure may run such a command itself, and the command that called it
 * keeps its own procedure. */
class ProgressSlot {
public:
    explicit ProgressSlot(const char *word)
        : useProgress_(word[0] != '0' || word[1] != '\0'), slot_(progressSlot()), outer_(*slot_) {
        *slot_ = word;
    }
    ~ProgressSlot() { *slot_ = outer_; }
    ProgressSlot(const ProgressSlot &) = delete;
    ProgressSlot &operator=(const ProgressSlot &) = delete;

    /* progressCallBack, or null when the word is exactly "0". */
    ZelJtag_ProgressFn callback() const { return useProgress_ ? progressCallBack : nullptr; }

private:
    bool useProgress_;
    const char **slot_;
    const char *outer_;
};

/* checkZelStatus, with its test for success in line. */
inline void checkStatus(unsigned status) {
    if (status & 0x80000000u) checkZelStatus(status);
}

/* Option strings flattened from the list arguments objv[from..objc-1]. The
 * element objects are held for the command's life, so the texts stay valid
 * even if a callback changes the lists' representation. */
class OptionStrings {
public:
    OptionStrings(Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[], Tcl_Size from);
    ~OptionStrings();
    OptionStrings(const OptionStrings &) = delete;
    OptionStrings &operator=(const OptionStrings &) = delete;

    int32_t count() const { return static_cast<int32_t>(held_.size()); }
    /* Null when the command had no list arguments at all. */
    const char **array() { return texts_.get(); }

private:
    std::vector<Tcl_Obj *> held_;
    std::unique_ptr<const char *[]> texts_;
};

/* The text in buf before its first NUL, never past capacity bytes. */
Tcl_Obj *newTextObj(const char *buf, std::size_t capacity);
inline void setTextResult(Tcl_Interp *interp, const char *buf, std::size_t capacity) {
    Tcl_SetObjResult(interp, newTextObj(buf, capacity));
}
inline void setIntResult(Tcl_Interp *interp, uint32_t value) {
    Tcl_SetObjResult(interp, Tcl_NewIntObj(static_cast<int32_t>(value)));
}

/* The 12-element Tcl form of the target information record. */
Tcl_Obj *newTargetInfoList(const ZelJtag_TargetInfo &info);

/* A handler that reads the handle at index 2 and `uints` unsigned numbers
 * after it, makes one library call and sets no result. */
template <class Call>
int handleAndNumbers(Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[], const char *usage, int uints, Call call) {
    return guarded(interp, [&] {
        Zel_TclArgs args(interp, objc, objv, usage, 3 + uints, 3 + uints);
        const uint32_t handle = args.getSessionHandleArg(2);
        uint32_t n[2] = {0, 0};
        for (int i = 0; i < uints; ++i) n[i] = uintArg(args, 3 + i);
        checkStatus(call(handle, n));
        return TCL_OK;
    });
}

/* As handleAndNumbers, and the library writes one number that becomes the
 * result. */
template <class Call>
int numberOut(Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[], const char *usage, int uints, Call call) {
    uint32_t out = 0;
    const int code = handleAndNumbers(interp, objc, objv, usage, uints,
                                      [&](uint32_t handle, const uint32_t *n) { return call(handle, n, &out); });
    if (code == TCL_OK) setIntResult(interp, out);
    return code;
}

} // namespace ZelRT

#endif
