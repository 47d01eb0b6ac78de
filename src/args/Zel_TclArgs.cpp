#include "zeltcl/Zel_TclArgs.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "bytes.h"
#include "intrep.h"
#include "quickargs.h"
#include "zeltcl/ZelTcl_Globals.h"

namespace ZelRT {

std::locale Zel_TclArgs::loc = std::locale();

namespace {

// Reads an optional '-' (when allowed) and then decimal digits up to the
// first non-digit; no digits give 0. Values past 64 bits saturate so that a
// range check after this still sees them as too large.
struct Decimal {
    bool negative = false;
    uint64_t magnitude = 0;
};

template <class IsDigit> Decimal readDecimal(const char *p, bool allowSign, bool allowPlus, IsDigit isDigit) {
    Decimal d;
    if (allowSign && (*p == '-' || (allowPlus && *p == '+'))) d.negative = (*p++ == '-');
    for (; isDigit(*p) && *p >= '0' && *p <= '9'; ++p) {
        if (d.magnitude > (UINT64_MAX - 9) / 10) d.magnitude = UINT64_MAX;
        else d.magnitude = d.magnitude * 10 + static_cast<unsigned>(*p - '0');
    }
    return d;
}

} // namespace

Zel_TclArgs::Zel_TclArgs() : interp(nullptr), objc(0), objv(nullptr), usage(nullptr) {}

Zel_TclArgs::Zel_TclArgs(Tcl_Interp *interp_, Tcl_Size objc_, Tcl_Obj *const objv_[], const char *usage_, Tcl_Size min,
                         Tcl_Size max)
    : Zel_TclArgs(LazyUsage{}, interp_, objc_, objv_, usage_, min, max) {
    usageMessage = std::string("Usage: ") + usage_;
}

Zel_TclArgs::Zel_TclArgs(LazyUsage, Tcl_Interp *interp_, Tcl_Size objc_, Tcl_Obj *const objv_[], const char *usage_,
                         Tcl_Size min, Tcl_Size max)
    : interp(interp_), objc(objc_), objv(objv_), usage(usage_) {
    if (objc < min || objc > max) {
        Tcl_WrongNumArgs(interp, 0, objv, usage);
        // Carry Tcl's message so that the handler's catch writes it back unchanged.
        throw std::logic_error(Tcl_GetStringResult(interp));
    }
}

Zel_TclArgs::Zel_TclArgs(const Zel_TclArgs &other)
    : interp(other.interp), objc(other.objc), objv(other.objv), usage(other.usage),
      usageMessage(other.usageMessage) {}

Zel_TclArgs::~Zel_TclArgs() = default;

void Zel_TclArgs::fail() const {
    throw std::logic_error(usageMessage.empty() ? std::string("Usage: ") + usage : usageMessage);
}

void Zel_TclArgs::checkIndex(Tcl_Size index) const {
    if (index < 0 || index >= objc) fail();
}

bool Zel_TclArgs::isDigit(char c) const {
    // use_facet costs a dynamic_cast; loc never changes, so look it up once.
    static const std::ctype<char> &ctype = std::use_facet<std::ctype<char>>(loc);
    return ctype.is(std::ctype_base::digit, c);
}

const char *Zel_TclArgs::getCStrArg(Tcl_Size index) const {
    checkIndex(index);
    return Tcl_GetString(objv[index]);
}

const unsigned char *Zel_TclArgs::getByteArrayArg(Tcl_Size index, Tcl_Size *count) const {
    checkIndex(index);
    Tcl_Size n = 0;
    const unsigned char *bytes = byteArrayOf(objv[index], &n);
    if (count) *count = n;
    return bytes;
}

Tcl_Obj **Zel_TclArgs::getTclListArg(Tcl_Size index, Tcl_Size count) const {
    Tcl_Size n = 0;
    Tcl_Obj **elements = getTclListArg(index, &n, count, count);
    return elements;
}

Tcl_Obj **Zel_TclArgs::getTclListArg(Tcl_Size index, Tcl_Size *count, Tcl_Size min, Tcl_Size max) const {
    checkIndex(index);
    Tcl_Size n = 0;
    Tcl_Obj **elements = nullptr;
    // A text that is not a well-formed list counts as a list of no elements.
    if (Tcl_ListObjGetElements(nullptr, objv[index], &n, &elements) != TCL_OK) {
        n = 0;
        elements = nullptr;
    }
    if (n < min || n > max) fail();
    if (count) *count = n;
    return elements;
}

int Zel_TclArgs::getIntArg(Tcl_Size index) const {
    const char *text = getCStrArg(index);
    for (const char *p = text; *p; ++p)
        if (!isDigit(*p) && *p != '-') fail();
    const Decimal d = readDecimal(text, true, false, [this](char c) { return isDigit(c); });
    if (d.negative ? d.magnitude > 2147483648ull : d.magnitude > 2147483647ull) fail();
    return d.negative ? static_cast<int>(-static_cast<int64_t>(d.magnitude)) : static_cast<int>(d.magnitude);
}

unsigned Zel_TclArgs::getUIntArg(Tcl_Size index) const {
    const char *text = getCStrArg(index);
    // Plain ASCII digits in range, as scripts write them: '0' to '9' are
    // digits in every locale, so the locale's test below can only agree.
    uint64_t value = 0;
    const char *p = text;
    while (*p >= '0' && *p <= '9' && value <= 4294967295ull) value = value * 10 + static_cast<unsigned>(*p++ - '0');
    if (*p == '\0' && value <= 4294967295ull) return static_cast<unsigned>(value);
    for (const char *p = text; *p; ++p)
        if (!isDigit(*p)) fail();
    const Decimal d = readDecimal(text, false, false, [this](char c) { return isDigit(c); });
    if (d.magnitude > 4294967295ull) fail();
    return static_cast<unsigned>(d.magnitude);
}

double Zel_TclArgs::getDoubleArg(Tcl_Size index) const {
    const char *text = getCStrArg(index);
    for (const char *p = text; *p; ++p)
        if (!isDigit(*p) && *p != '.') fail();
    // The longest leading decimal number: digits, at most one '.', digits.
    const char *end = text;
    while (*end >= '0' && *end <= '9') ++end;
    if (*end == '.') {
        ++end;
        while (*end >= '0' && *end <= '9') ++end;
    }
    if (end == text || (end == text + 1 && *text == '.')) return 0.0;
    double value = 0.0;
    std::from_chars(text, end, value);
    return value;
}

unsigned long long Zel_TclArgs::getULongLongArg(Tcl_Size index) const {
    const char *text = getCStrArg(index);
    unsigned long long value = 0;
    for (const char *p = text; *p; ++p) {
        if (!isDigit(*p)) fail();
        value = value * 10u + static_cast<unsigned>(*p - '0');
    }
    return value;
}

unsigned Zel_TclArgs::hexStringToUInt(const char *text) const {
    const char *p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    uint32_t value = 0;
    for (; *p; ++p) {
        unsigned digit;
        if (*p >= '0' && *p <= '9') digit = static_cast<unsigned>(*p - '0');
        else if (*p >= 'A' && *p <= 'F') digit = static_cast<unsigned>(*p - 'A' + 10);
        else if (*p >= 'a' && *p <= 'f') digit = static_cast<unsigned>(*p - 'a' + 10);
        else fail();
        value = (value << 4) + digit;
    }
    return value;
}

unsigned Zel_TclArgs::getHexUIntArg(Tcl_Size index) const { return hexStringToUInt(getCStrArg(index)); }

namespace {

// A handle word that has been read: its number, a pure function of its text.
// Whether that session still exists is the library's to say at each call.
void updateHandleString(Tcl_Obj *obj) {
    const std::string text =
        "ZelHandle" + std::to_string(static_cast<int32_t>(reinterpret_cast<uintptr_t>(obj->internalRep.twoPtrValue.ptr1)));
    makeStringRep(obj, text.data(), text.size());
}

} // namespace

const Tcl_ObjType handleObjType = {"zeltcl-handle", nullptr, nullptr, updateHandleString, nullptr, TCL_OBJTYPE_V0};

const Tcl_ObjType *tclIntType() {
    static const Tcl_ObjType *const type = Tcl_GetObjType("int");
    return type;
}

unsigned Zel_TclArgs::getSessionHandleArg(Tcl_Size index) const {
    checkIndex(index);
    Tcl_Obj *obj = objv[index];
    unsigned handle = 0;
    if (readHandle(obj, &handle)) return handle;
    const char *text = Tcl_GetString(obj);
    static const char *const prefix = "ZelHandle";
    static const std::size_t prefixLength = std::strlen(prefix);
    if (std::strncmp(text, prefix, prefixLength) != 0) fail();
    const char *p = text + prefixLength;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    const Decimal d = readDecimal(p, true, true, [](char c) { return c >= '0' && c <= '9'; });
    // Handles are unsigned 32-bit and shown signed: accept both readings.
    if (d.negative ? d.magnitude > 2147483648ull : d.magnitude > 4294967295ull) fail();
    handle = d.negative ? static_cast<unsigned>(-static_cast<int64_t>(d.magnitude)) : static_cast<unsigned>(d.magnitude);
    storeRep(obj, &handleObjType, reinterpret_cast<void *>(static_cast<uintptr_t>(handle)), nullptr);
    return handle;
}

} // namespace ZelRT
