#include "util/Bits.h"

#include <algorithm>
#include <cstring>

namespace zel::jtag {

namespace {

inline uint64_t load64(const uint8_t *p) { return detail::loadLe<uint64_t>(p); }

inline void store64(uint8_t *p, uint64_t v) { detail::storeLe<uint64_t>(p, v); }

// 64 bits of src from bit `bit` on, when all of them are to be read.
inline uint64_t load64At(const uint8_t *src, std::size_t bit) {
    const uint8_t *p = src + (bit >> 3);
    const unsigned s = bit & 7;
    uint64_t v = load64(p);
    // With s > 0 the 64 bits reach into byte 8, which then holds wanted bits.
    if (s) v = (v >> s) | (static_cast<uint64_t>(p[8]) << (64 - s));
    return v;
}

} // namespace

namespace {

// Up to 57 bits through one word: the bytes they touch are read and written
// whole (never a byte beyond them), so a short copy costs no loop per bit.
void copyFewBits(uint8_t *dst, std::size_t dstBit, const uint8_t *src, std::size_t srcBit, std::size_t n) {
    const unsigned sOff = srcBit & 7, dOff = dstBit & 7;
    const uint64_t low = (uint64_t(1) << n) - 1;
    const uint64_t v = (loadBits(src + (srcBit >> 3), sOff + n) >> sOff) & low;
    uint8_t *d = dst + (dstBit >> 3);
    const uint64_t kept = loadBits(d, dOff + n) & ~(low << dOff);
    storeBits(d, dOff + n, kept | (v << dOff));
}

} // namespace

void copyBits(uint8_t *dst, std::size_t dstBit, const uint8_t *src, std::size_t srcBit, std::size_t n) {
    if (n <= 57) {
        if (n) copyFewBits(dst, dstBit, src, srcBit, n);
        return;
    }
    // Head: bit by bit until dst is byte aligned.
    while (n && (dstBit & 7)) {
        setBit(dst, dstBit++, getBit(src, srcBit++));
        --n;
    }
    uint8_t *d = dst + (dstBit >> 3);
    if ((srcBit & 7) == 0) {
        const std::size_t whole = n >> 3;
        std::memcpy(d, src + (srcBit >> 3), whole);
        d += whole;
        srcBit += whole * 8;
        n -= whole * 8;
    } else {
        // Each word is the top of one source word and the bottom of the
        // next: one load a word, carried over, while the next word is there.
        const unsigned shift = srcBit & 7;
        const uint8_t *p = src + (srcBit >> 3);
        if (n >= 128) {
            uint64_t low = load64(p);
            while (n >= 128) {
                const uint64_t high = load64(p + 8);
                store64(d, (low >> shift) | (high << (64 - shift)));
                low = high;
                p += 8;
                d += 8;
                srcBit += 64;
                n -= 64;
            }
        }
        while (n >= 64) {
            store64(d, load64At(src, srcBit));
            d += 8;
            srcBit += 64;
            n -= 64;
        }
        while (n >= 8) {
            const uint8_t *p = src + (srcBit >> 3);
            const unsigned s = srcBit & 7;
            *d++ = static_cast<uint8_t>((p[0] >> s) | (p[1] << (8 - s)));
            srcBit += 8;
            n -= 8;
        }
    }
    dstBit = static_cast<std::size_t>(d - dst) * 8;
    for (std::size_t i = 0; i < n; ++i) setBit(dst, dstBit + i, getBit(src, srcBit + i));
}

void fillBits(uint8_t *dst, std::size_t dstBit, std::size_t n, bool value) {
    while (n && (dstBit & 7)) {
        setBit(dst, dstBit++, value);
        --n;
    }
    std::memset(dst + (dstBit >> 3), value ? 0xFF : 0x00, n >> 3);
    dstBit += n & ~std::size_t(7);
    for (std::size_t i = 0; i < (n & 7); ++i) setBit(dst, dstBit + i, value);
}

std::size_t firstDifference(const uint8_t *a, const uint8_t *b, const uint8_t *mask, std::size_t n) {
    const std::size_t whole = n / 8;
    for (std::size_t k = 0; k < whole; ++k) {
        const uint8_t diff = static_cast<uint8_t>((a[k] ^ b[k]) & (mask ? mask[k] : 0xFF));
        if (diff) return k * 8 + static_cast<std::size_t>(__builtin_ctz(diff));
    }
    for (std::size_t i = whole * 8; i < n; ++i)
        if ((!mask || getBit(mask, i)) && getBit(a, i) != getBit(b, i)) return i;
    return n;
}

BitString::BitString(std::size_t length, bool value) : bytes_(bytesFor(length), value ? 0xFF : 0x00), size_(length) {}

void BitString::resize(std::size_t length) {
    bytes_.resize(bytesFor(length), 0);
    size_ = length;
}

bool BitString::shiftIn(bool in) {
    if (size_ == 0) return in;
    const bool out = get(0);
    const std::size_t n = bytes_.size();
    for (std::size_t k = 0; k + 1 < n; ++k) bytes_[k] = static_cast<uint8_t>((bytes_[k] >> 1) | (bytes_[k + 1] << 7));
    bytes_[n - 1] = static_cast<uint8_t>(bytes_[n - 1] >> 1);
    set(size_ - 1, in);
    return out;
}

BitString BitString::fromValue(uint64_t value, std::size_t length) {
    BitString b(length);
    storeBits(b.data(), std::min<std::size_t>(length, 64), value);
    return b;
}

uint64_t BitString::toValue() const { return loadBits(data(), std::min<std::size_t>(size_, 64)); }

std::string BitString::toBinary() const {
    std::string s(size_, '0');
    for (std::size_t i = 0; i < size_; ++i) s[size_ - 1 - i] = get(i) ? '1' : '0';
    return s;
}

std::size_t nextSetBit(const uint8_t *bits, std::size_t from, std::size_t n) {
    std::size_t i = from;
    // Up to a byte boundary, then whole words while they fit, then bytes.
    for (; i < n && (i & 7); ++i)
        if (getBit(bits, i)) return i;
    const std::size_t bytes = bytesFor(n);
    for (std::size_t b = i >> 3; b + 8 <= bytes; b += 8, i += 64) {
        const uint64_t w = load64(bits + b);
        if (w) return std::min(n, i + static_cast<std::size_t>(__builtin_ctzll(w)));
    }
    for (; i < n; ++i)
        if (getBit(bits, i)) return i;
    return n;
}

} // namespace zel::jtag
