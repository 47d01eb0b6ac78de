/*
 * Bit strings in the library's layout: bit i is bit i%8 of byte i/8, bit 0
 * the first shifted. Copies work a 64-bit word at a time so that long scans
 * cost a few instructions per word, not per bit.
 */
#ifndef ZEL_JTAG_BITS_H
#define ZEL_JTAG_BITS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zel::jtag {

inline bool getBit(const uint8_t *bits, std::size_t i) { return (bits[i >> 3] >> (i & 7)) & 1u; }

inline void setBit(uint8_t *bits, std::size_t i, bool value) {
    const uint8_t m = static_cast<uint8_t>(1u << (i & 7));
    bits[i >> 3] = value ? static_cast<uint8_t>(bits[i >> 3] | m) : static_cast<uint8_t>(bits[i >> 3] & ~m);
}

inline std::size_t bytesFor(std::size_t bits) { return (bits + 7) / 8; }

/* The first bit at or after `from` (below n) that is 1, else n; a word at
 * a time over runs of zeros. Reads no byte at or past bytesFor(n). */
std::size_t nextSetBit(const uint8_t *bits, std::size_t from, std::size_t n);

/* Copies n bits from src (starting at bit srcBit) to dst (starting at bit
 * dstBit). Reads no byte of src and writes no byte of dst outside the bits
 * named; other bits of the edge bytes of dst keep their values. The two
 * ranges must not overlap. */
void copyBits(uint8_t *dst, std::size_t dstBit, const uint8_t *src, std::size_t srcBit, std::size_t n);

namespace detail {

// Little-endian loads and stores of a fixed width: one move each, at any
// address.
template <class Word> inline Word loadLe(const uint8_t *p) {
    Word v;
    std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    if constexpr (sizeof v == 8) v = __builtin_bswap64(v);
    if constexpr (sizeof v == 4) v = __builtin_bswap32(v);
    if constexpr (sizeof v == 2) v = __builtin_bswap16(v);
#endif
    return v;
}

template <class Word> inline void storeLe(uint8_t *p, Word v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    if constexpr (sizeof v == 8) v = __builtin_bswap64(v);
    if constexpr (sizeof v == 4) v = __builtin_bswap32(v);
    if constexpr (sizeof v == 2) v = __builtin_bswap16(v);
#endif
    std::memcpy(p, &v, sizeof v);
}

} // namespace detail

/* Bits 0 to n-1 (n at most 64) as a number, bit i its bit i; reads only
 * the bytes that hold them. */
inline uint64_t loadBits(const uint8_t *bits, std::size_t n) {
    // Two loads that overlap in the middle cover 2 to 8 bytes without a
    // loop and without touching a byte past the last one.
    const std::size_t bytes = bytesFor(n);
    uint64_t v;
    if (bytes >= 4)
        v = detail::loadLe<uint32_t>(bits) |
            static_cast<uint64_t>(detail::loadLe<uint32_t>(bits + bytes - 4)) << (8 * (bytes - 4));
    else if (bytes >= 2)
        v = detail::loadLe<uint16_t>(bits) |
            static_cast<uint64_t>(detail::loadLe<uint16_t>(bits + bytes - 2)) << (8 * (bytes - 2));
    else
        v = bytes ? bits[0] : 0;
    return n < 64 ? v & ((uint64_t(1) << n) - 1) : v;
}

/* Writes bits 0 to n-1 (n at most 64) from a number; the other bits of the
 * last byte are left as they are. */
inline void storeBits(uint8_t *bits, std::size_t n, uint64_t v) {
    // The whole bytes as two stores that overlap in the middle, as loadBits.
    const std::size_t whole = n / 8;
    if (whole >= 4) {
        detail::storeLe<uint32_t>(bits + whole - 4, static_cast<uint32_t>(v >> (8 * (whole - 4))));
        detail::storeLe<uint32_t>(bits, static_cast<uint32_t>(v));
    } else if (whole >= 2) {
        detail::storeLe<uint16_t>(bits + whole - 2, static_cast<uint16_t>(v >> (8 * (whole - 2))));
        detail::storeLe<uint16_t>(bits, static_cast<uint16_t>(v));
    } else if (whole) {
        bits[0] = static_cast<uint8_t>(v);
    }
    if (n % 8) {
        const auto mask = static_cast<uint8_t>((1u << (n % 8)) - 1u);
        bits[whole] = static_cast<uint8_t>((bits[whole] & ~mask) | (static_cast<uint8_t>(v >> (8 * whole)) & mask));
    }
}

/* Sets n bits of dst from dstBit on to value. */
void fillBits(uint8_t *dst, std::size_t dstBit, std::size_t n, bool value);

/* The first bit index below n where a and b differ under mask (a null mask
 * compares every bit); n when none does. */
std::size_t firstDifference(const uint8_t *a, const uint8_t *b, const uint8_t *mask, std::size_t n);

/* A growable bit string. */
class BitString {
public:
    BitString() = default;
    explicit BitString(std::size_t length, bool value = false);

    std::size_t size() const { return size_; }
    uint8_t *data() { return bytes_.data(); }
    const uint8_t *data() const { return bytes_.data(); }
    bool get(std::size_t i) const { return getBit(bytes_.data(), i); }
    void set(std::size_t i, bool value) { setBit(bytes_.data(), i, value); }
    void resize(std::size_t length);
    /* One shift toward bit 0: bit 0 falls out and is returned, `in` becomes
     * the last bit. A string of size 0 hands `in` straight back. */
    bool shiftIn(bool in);

    /* The low `length` bits of value (at most 64). */
    static BitString fromValue(uint64_t value, std::size_t length);
    /* Bits 0..min(size,64)-1 as a number. */
    uint64_t toValue() const;
    /* Binary text, most significant bit first (the last bit first). */
    std::string toBinary() const;

private:
    std::vector<uint8_t> bytes_;
    std::size_t size_ = 0;
};

} // namespace zel::jtag

#endif
