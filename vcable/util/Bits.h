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
