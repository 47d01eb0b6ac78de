/*
 * Bit strings in the library's layout: bit i is bit i%8 of byte i/8, bit 0
 * the first shifted. Copies work a 64-bit word at a time so that long scans
 * cost a few instructions per word, not per bit.
 */
#ifndef ZEL_JTAG_BITS_H
#define ZEL_JTAG_BITS_H

#include <cstddef>
#include <cstdint>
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

/* Bits 0 to n-1 (n at most 64) as a number, bit i its bit i; reads only
 * the bytes that hold them. */
inline uint64_t loadBits(const uint8_t *bits, std::size_t n) {
    uint64_t v = 0;
    for (std::size_t k = 0; k < bytesFor(n); ++k) v |= static_cast<uint64_t>(bits[k]) << (8 * k);
    return n < 64 ? v & ((uint64_t(1) << n) - 1) : v;
}

/* Writes bits 0 to n-1 (n at most 64) from a number; the other bits of the
 * last byte are left as they are. */
inline void storeBits(uint8_t *bits, std::size_t n, uint64_t v) {
    const std::size_t whole = n / 8;
    for (std::size_t k = 0; k < whole; ++k) bits[k] = static_cast<uint8_t>(v >> (8 * k));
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
