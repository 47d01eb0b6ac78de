/*
 * libZelUtil: the sized byte buffer that the Tcl extension exchanges with
 * libZelJtag, and the conversions between hex text and bit data.
 *
 * Hex text is most significant digit first. Its binary form is little-endian:
 * byte 0 holds the last two digits, and bit i of the bit string is bit i%8 of
 * byte i/8.
 */
#ifndef ZEL_BYTEBUFFER_H
#define ZEL_BYTEBUFFER_H

#include <stdint.h>

#if defined(ZELUTIL_BUILDING_LIBRARY)
#define ZELUTIL_API __attribute__((visibility("default")))
#else
#define ZELUTIL_API
#endif

namespace ZelRT {

class ZELUTIL_API Zel_ByteBuffer {
public:
    /* A buffer of `size` bytes, zero-filled. The two further parameters are
     * reserved and must be 0. Throws std::bad_alloc when the storage cannot
     * be made. */
    Zel_ByteBuffer(uint32_t size, uint32_t reserved1, uint32_t reserved2);
    ~Zel_ByteBuffer();

    Zel_ByteBuffer(const Zel_ByteBuffer &) = delete;
    Zel_ByteBuffer &operator=(const Zel_ByteBuffer &) = delete;

    char *ptr() { return reinterpret_cast<char *>(data_); }
    unsigned char *uPtr() { return data_; }
    const unsigned char *uPtr() const { return data_; }
    uint32_t getSize() const { return size_; }
    char &operator[](int32_t index) { return reinterpret_cast<char *>(data_)[index]; }

    /* The hex digits at indexes first..last (inclusive) as bytes: a new
     * buffer of ceil(digits / 2) bytes, owned by the caller. A range with
     * last < first, or last 0xFFFFFFFF (getSize() - 2 of an empty text),
     * gives an empty buffer. Digits that are not hex count as 0. */
    Zel_ByteBuffer *hex2Bin(uint32_t first, uint32_t last) const;

    /* bitCount bits starting at bit firstBit, as a new zero-terminated
     * buffer of 2 * ceil(bitCount / 8) upper-case hex digits, owned by the
     * caller. Bits at and beyond the end of the buffer read as 0. */
    Zel_ByteBuffer *bin2HexString(uint32_t firstBit, uint32_t bitCount) const;

private:
    unsigned char *data_;
    uint32_t size_;
};

} // namespace ZelRT

#endif
