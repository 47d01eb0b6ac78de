#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "Zel_ByteBuffer.h"
#include "hexbits.h"
#include "zeltcl/Zel_TclArgs.h"

namespace ZelRT {

namespace {

inline bool isHexDigit(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

void checkBitCount(int bitCount) {
    if (bitCount < 0)
        throw std::logic_error("bitCount " + std::to_string(static_cast<unsigned>(bitCount)) +
                               " is too large: a shift holds at most 2147483647 bits");
}

std::size_t fieldWidth(int bitCount) { return 2 * ((static_cast<std::size_t>(bitCount) + 7) / 8); }

} // namespace

void Zel_TclArgs::getHexBits(Tcl_Size index, int bitCount, unsigned char *out) const {
    checkIndex(index);
    Tcl_Size length = 0;
    const char *text = Tcl_GetStringFromObj(objv[index], &length);
    checkBitCount(bitCount);
    if (!hexToBits(text, static_cast<std::size_t>(length), fieldWidth(bitCount), out)) fail();
}

Zel_ByteBuffer *Zel_TclArgs::getHexBuffer(Tcl_Size index, int bitCount) const {
    checkIndex(index);
    Tcl_Size length = 0;
    const char *text = Tcl_GetStringFromObj(objv[index], &length);
    checkBitCount(bitCount);
    const std::size_t L = static_cast<std::size_t>(length);
    const std::size_t W = fieldWidth(bitCount);

    std::unique_ptr<Zel_ByteBuffer> buffer;
    try {
        buffer.reset(new Zel_ByteBuffer(static_cast<uint32_t>(W + 1), 0, 0));
    } catch (const std::bad_alloc &) {
        throw std::logic_error("bitCount " + std::to_string(bitCount) + ": cannot allocate a buffer of " +
                               std::to_string(W + 1) + " bytes");
    }
    char *field = buffer->ptr();
    if (L > 0 && L < W) {
        // Short text: right-align it and extend the sign of its first digit.
        field[0] = text[0];
        field[1] = '\0';
        const unsigned first = hexStringToUInt(field);
        std::memset(field, (first & 8u) ? 'F' : '0', W + 1);
        std::memcpy(field + (W - L), text, L);
    } else if (L >= W) {
        // Long text: the leftmost characters are dropped.
        std::memcpy(field, text + (L - W), W);
    } else {
        // Empty text: all zeros.
        std::memset(field, '0', W);
    }
    field[W] = '\0';
    for (std::size_t i = 0; i < W; ++i)
        if (!isHexDigit(static_cast<unsigned char>(field[i]))) fail();
    return buffer.release();
}

} // namespace ZelRT
