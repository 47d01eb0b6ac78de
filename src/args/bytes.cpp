#include "bytes.h"

#include <cstdio>
#include <stdexcept>
#include <string>

namespace ZelRT {

namespace {

// Throws when `text` (Tcl's UTF-8) holds a character above U+00FF, naming
// the first one.
void requireBytes(const char *text, Tcl_Size length) {
    const char *p = text;
    const char *const end = text + length;
    for (Tcl_Size i = 0; p < end; ++i) {
        if (static_cast<unsigned char>(*p) < 0x80) { // plain ASCII, the common case
            ++p;
            continue;
        }
        Tcl_UniChar ch = 0;
        const int n = Tcl_UtfToUniChar(p, &ch);
        if (static_cast<unsigned>(ch) > 0xFFu) {
            char code[16];
            std::snprintf(code, sizeof code, "U+%06X", static_cast<unsigned>(ch));
            throw std::logic_error("expected byte sequence but character " + std::to_string(i) + " was '" +
                                   std::string(p, static_cast<std::size_t>(n)) + "' (" + code + ")");
        }
        p += n;
    }
}

} // namespace

const unsigned char *byteArrayOf(Tcl_Obj *obj, Tcl_Size *length) {
#if TCL_MAJOR_VERSION >= 9
    // Tcl 9 refuses a value that is no byte string; say which character.
    const unsigned char *bytes = Tcl_GetBytesFromObj(nullptr, obj, length);
    if (bytes) return bytes;
    Tcl_Size textLength = 0;
    const char *text = Tcl_GetStringFromObj(obj, &textLength);
    requireBytes(text, textLength);
    throw std::logic_error("expected byte sequence");
#else
    // A value with no string form is bytes already; otherwise look before
    // Tcl 8.6 drops the high bits of each character.
    if (obj->bytes) requireBytes(obj->bytes, obj->length);
    return Tcl_GetByteArrayFromObj(obj, length);
#endif
}

} // namespace ZelRT
