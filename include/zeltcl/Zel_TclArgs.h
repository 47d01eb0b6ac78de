/*
 * Argument reader for Tcl command handlers. Every getter failure throws
 * std::logic_error whose message is "Usage: " followed by the usage text.
 * Indexes address the whole argument vector (command word at 0). Counts,
 * indexes and lengths are Tcl_Size: int on Tcl 8.6, ptrdiff_t on Tcl 9.
 */
#ifndef ZEL_TCLARGS_H
#define ZEL_TCLARGS_H

#include "zeltcl/ZelTcl_Tcl.h"

#include <locale>
#include <string>

#include "zeltcl/ZelTcl_Export.h"

namespace ZelRT {

class Zel_ByteBuffer;
class ZEL_CSTR_HASH_MAP;

class ZELTCL_EXPORT Zel_TclArgs {
public:
    /* Checks min <= objc <= max; outside the bounds it sets the interpreter's
     * result to Tcl's wrong-number-of-arguments message for `usage` and
     * throws std::logic_error carrying that same text. `usage` is borrowed. */
    Zel_TclArgs(Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[], const char *usage, Tcl_Size min,
                Tcl_Size max);
    /* As above, but usageMessage stays empty until a getter fails, which
     * builds the same message then: for the handlers a script calls in
     * tight loops. Internal to this library. */
    struct LazyUsage {};
    ZELTCL_INTERNAL Zel_TclArgs(LazyUsage, Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[], const char *usage,
                                Tcl_Size min, Tcl_Size max);
    Zel_TclArgs(const Zel_TclArgs &other);
    ~Zel_TclArgs();

    /* Texts, bytes and element arrays point into the argument objects. */
    const char *getCStrArg(Tcl_Size index) const;
    /* Throws a message naming the first character that is no byte (above
     * U+00FF) rather than hand on bytes the script did not give. */
    const unsigned char *getByteArrayArg(Tcl_Size index, Tcl_Size *count) const;
    Tcl_Obj **getTclListArg(Tcl_Size index, Tcl_Size count) const;
    Tcl_Obj **getTclListArg(Tcl_Size index, Tcl_Size *count, Tcl_Size min, Tcl_Size max) const;

    int getIntArg(Tcl_Size index) const;                      // digits and '-', signed 32-bit range
    unsigned getUIntArg(Tcl_Size index) const;                // digits only, 0 to 4294967295
    double getDoubleArg(Tcl_Size index) const;                // digits and '.'
    unsigned long long getULongLongArg(Tcl_Size index) const; // digits only, modulo 2^64
    unsigned getHexUIntArg(Tcl_Size index) const;             // optional 0x, hex digits, modulo 2^32
    unsigned getSessionHandleArg(Tcl_Size index) const;       // "ZelHandle" and a decimal number

    /* The argument fitted to 2 * ceil(bitCount / 8) hex digits and a zero
     * byte, in a new buffer that the caller owns: shorter texts are extended
     * on the left with the sign of their first digit, longer ones lose their
     * leftmost characters, the empty text gives zeros. Throws the usage
     * message for a character that is not a hex digit, and a message naming
     * the bit count when it is negative (2^31 or more read as unsigned) or
     * its buffer cannot be made. */
    Zel_ByteBuffer *getHexBuffer(Tcl_Size index, int bitCount) const;
    /* The same field as bytes, as hex2Bin would make them of it: ceil(bitCount
     * / 8) of them written to out, with the same failures. Internal to this
     * library. */
    ZELTCL_INTERNAL void getHexBits(Tcl_Size index, int bitCount, unsigned char *out) const;

    /* Merges the Tcl array named by the argument into *map (new keys added,
     * present ones replaced) and resets the interpreter's result; a name
     * that is no array adds nothing. The name is never parsed as script.
     * Throws the usage message when [array get] fails. */
    void getTclArrayArg(Tcl_Size index, ZEL_CSTR_HASH_MAP *map) const;

    Tcl_Interp *interp;
    Tcl_Size objc;
    Tcl_Obj *const *objv;
    const char *usage;
    std::string usageMessage;

private:
    Zel_TclArgs();
    unsigned hexStringToUInt(const char *text) const;
    [[noreturn]] ZELTCL_INTERNAL void fail() const;
    ZELTCL_INTERNAL void checkIndex(Tcl_Size index) const;
    ZELTCL_INTERNAL bool isDigit(char c) const;

    static std::locale loc;
};

} // namespace ZelRT

#endif
