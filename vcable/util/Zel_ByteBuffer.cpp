#include "Zel_ByteBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace ZelRT {

namespace {

struct HexTables {
    signed char value[256];   // digit value, or -1 for a non-hex character
    char pair[256][2];        // the two upper-case digits of each byte
    HexTables() {
        std::memset(value, -1, sizeof value);
        for (int c = '0'; c <= '9'; ++c) value[c] = static_cast<signed char>(c - '0');
        for (int c = 'A'; c <= 'F'; ++c) value[c] = static_cast<signed char>(c - 'A' + 10);
        for (int c = 'a'; c <= 'f'; ++c) value[c] = static_cast<signed char>(c - 'a' + 10);
        static const char digits[] = "0123456789ABCDEF";
        for (int b = 0; b < 256; ++b) {
            pair[b][0] = digits[b >> 4];
            pair[b][1] = digits[b & 15];
        }
    }
};

const HexTables &tables() {
    static const HexTables t;
    return t;
}

inline unsigned digitValue(unsigned char c) {
    const signed char v = tables().value[c];
    return v < 0 ? 0u : static_cast<unsigned>(v);
}

} // namespace

Zel_ByteBuffer::Zel_ByteBuffer(uint32_t size, uint32_t, uint32_t) : data_(nullptr), size_(size) {
    // calloc so that large buffers cost pages only when written; one byte
    // at least so that ptr() is never null.
    data_ = static_cast<unsigned char *>(std::calloc(size ? size : 1, 1));
    if (!data_) throw std::bad_alloc();
}

Zel_ByteBuffer::~Zel_ByteBuffer() { std::free(data_); }

Zel_ByteBuffer *Zel_ByteBuffer::hex2Bin(uint32_t first, uint32_t last) const {
    // last is "position of the last digit"; for an empty text it wraps to
    // 0xFFFFFFFF, which stands for -1: no digits.
    if (size_ == 0 || last == UINT32_MAX || last < first || first >= size_) return new Zel_ByteBuffer(0, 0, 0);
    if (last >= size_) last = size_ - 1;
    const uint64_t digits = uint64_t(last) - first + 1;
    const uint32_t bytes = static_cast<uint32_t>((digits + 1) / 2);
    Zel_ByteBuffer *out = new Zel_ByteBuffer(bytes, 0, 0);
    unsigned char *o = out->data_;
    const HexTables &t = tables();
    // Walk from the last digit backwards: byte 0 holds the last two digits.
    const unsigned char *p = data_ + last;
    const unsigned char *begin = data_ + first;
    uint32_t full = static_cast<uint32_t>(digits / 2);
    for (uint32_t i = 0; i < full; ++i, p -= 2) {
        signed char lo = t.value[p[0]], hi = t.value[p[-1]];
        o[i] = static_cast<unsigned char>(((hi < 0 ? 0 : hi) << 4) | (lo < 0 ? 0 : lo));
    }
    if (digits & 1) o[full] = static_cast<unsigned char>(digitValue(*begin));
    return out;
}

Zel_ByteBuffer *Zel_ByteBuffer::bin2HexString(uint32_t firstBit, uint32_t bitCount) const {
    const uint64_t bytes = (uint64_t(bitCount) + 7) / 8;
    const uint64_t chars = bytes * 2;
    if (chars + 1 > 0xFFFFFFFFull) throw std::bad_alloc();
    Zel_ByteBuffer *out = new Zel_ByteBuffer(static_cast<uint32_t>(chars + 1), 0, 0);
    char *o = out->ptr();
    const HexTables &t = tables();
    // Byte k of the bit string (bits firstBit+8k ...) goes to the digit pair
    // counted from the right end.
    const uint32_t shift = firstBit & 7;
    const uint64_t base = firstBit / 8;
    auto byteAt = [&](uint64_t k) -> unsigned {
        uint64_t idx = base + k;
        unsigned v = idx < size_ ? data_[idx] : 0u;
        if (shift) {
            unsigned next = idx + 1 < size_ ? data_[idx + 1] : 0u;
            v = ((v >> shift) | (next << (8 - shift))) & 0xFFu;
        }
        return v;
    };
    const unsigned tailBits = bitCount & 7;
    for (uint64_t k = 0; k < bytes; ++k) {
        unsigned v = byteAt(k);
        if (k == bytes - 1 && tailBits) v &= (1u << tailBits) - 1u;
        char *dst = o + chars - 2 * (k + 1);
        dst[0] = t.pair[v][0];
        dst[1] = t.pair[v][1];
    }
    o[chars] = '\0';
    return out;
}

} // namespace ZelRT
