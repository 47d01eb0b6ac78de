#include "hexbits.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ZelRT {

namespace {

// A character's digit value, 0xFF for one that is no hex digit: one load
// per character, and one test per pair (a value above 15 has bit 4 or more).
struct DigitTable {
    unsigned char value[256];
    constexpr DigitTable() : value() {
        for (int c = 0; c < 256; ++c)
            value[c] = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                                             : 0xFF;
    }
};
constexpr DigitTable DIGIT_VALUES;

inline unsigned digit(char c) { return DIGIT_VALUES.value[static_cast<unsigned char>(c)]; }

// The two upper-case digits of each byte value, the high one first.
struct PairTable {
    char text[256][2];
    constexpr PairTable() : text() {
        const char digits[] = "0123456789ABCDEF";
        for (int v = 0; v < 256; ++v) {
            text[v][0] = digits[v >> 4];
            text[v][1] = digits[v & 15];
        }
    }
};
constexpr PairTable DIGIT_PAIRS;

inline uint64_t byteSwap(uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return v;
#else
    return __builtin_bswap64(v);
#endif
}

#if defined(__SSE2__)
// The hex digits in v, each to its value in the same lane; the mask of the
// lanes that hold a hex digit.
inline __m128i digitValues(__m128i v, int *valid) {
    // Characters of 0x80 and above are negative here, and so in no range.
    const __m128i isDigit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                          _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
    const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
    const __m128i isLetter = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                           _mm_cmplt_epi8(lower, _mm_set1_epi8('f' + 1)));
    *valid = _mm_movemask_epi8(_mm_or_si128(isDigit, isLetter));
    return _mm_or_si128(_mm_and_si128(isDigit, _mm_sub_epi8(v, _mm_set1_epi8('0'))),
                        _mm_andnot_si128(isDigit, _mm_sub_epi8(lower, _mm_set1_epi8('a' - 10))));
}

// Pairs of digit values, the first digit of each pair in its low byte, as
// the byte they make, in text order.
inline uint64_t pairBytes(__m128i value) {
    const __m128i bytes = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(value, _mm_set1_epi16(0x00FF)), 4),
                                       _mm_srli_epi16(value, 8));
    return static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(bytes, bytes)));
}

// 16 digits, most significant first, into 8 bytes, the last two digits in
// byte 0. False when one of them is no hex digit.
inline bool sixteenDigits(const char *text, unsigned char *out) {
    int valid = 0;
    const __m128i value = digitValues(_mm_loadu_si128(reinterpret_cast<const __m128i *>(text)), &valid);
    if (valid != 0xFFFF) return false;
    const uint64_t v64 = byteSwap(pairBytes(value));
    std::memcpy(out, &v64, 8);
    return true;
}

// The same for 8 digits into 4 bytes: a 32-bit shift's whole field.
inline bool eightDigits(const char *text, unsigned char *out) {
    int valid = 0;
    const __m128i value = digitValues(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(text)), &valid);
    if ((valid & 0xFF) != 0xFF) return false;
    const uint32_t v32 = static_cast<uint32_t>(byteSwap(pairBytes(value)) >> 32);
    std::memcpy(out, &v32, 4);
    return true;
}

// The 16 digits of the 8 bytes in b (byte 7 first in b's low lane).
inline __m128i digitChars(__m128i b) {
    const __m128i low = _mm_set1_epi8(0x0F);
    const __m128i nibbles = _mm_unpacklo_epi8(_mm_and_si128(_mm_srli_epi16(b, 4), low), _mm_and_si128(b, low));
    const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8('A' - '9' - 1));
    return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letters);
}

// 8 bytes into their 16 digits, the digits of byte 7 first.
inline void sixteenChars(const unsigned char *bits, char *out) {
    uint64_t v;
    std::memcpy(&v, bits, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                     digitChars(_mm_cvtsi64_si128(static_cast<long long>(byteSwap(v)))));
}

// 4 bytes into their 8 digits, the digits of byte 3 first.
inline void eightChars(const unsigned char *bits, char *out) {
    uint32_t v;
    std::memcpy(&v, bits, 4);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out),
                     digitChars(_mm_cvtsi32_si128(static_cast<int>(__builtin_bswap32(v)))));
}
#endif

} // namespace

bool hexToBits(const char *text, std::size_t length, std::size_t width, unsigned char *out) {
    const std::size_t bytes = width / 2;
    if (bytes == 0) return true;
    const char *begin = text;
    unsigned char fill = 0;
    if (length >= width) {
        begin = text + (length - width); // the leftmost characters are dropped
    } else if (length > 0) {
        const unsigned first = digit(text[0]);
        if (first > 15) return false;
        fill = (first & 8) ? 0xFF : 0x00; // the sign of the first digit
    }
    const char *end = begin + (length < width ? length : width);
    std::size_t k = 0;
#if defined(__SSE2__)
    for (; end - begin >= 16; end -= 16, k += 8)
        if (!sixteenDigits(end - 16, out + k)) return false;
    if (end - begin >= 8) {
        if (!eightDigits(end - 8, out + k)) return false;
        end -= 8;
        k += 4;
    }
#endif
    for (; end - begin >= 2; end -= 2) {
        const unsigned hi = digit(end[-2]), lo = digit(end[-1]);
        if ((hi | lo) > 15) return false;
        out[k++] = static_cast<unsigned char>(hi << 4 | lo);
    }
    if (end != begin) { // an odd digit left: its pair's other half is fill
        const unsigned lo = digit(begin[0]);
        if (lo > 15) return false;
        out[k++] = static_cast<unsigned char>((fill & 0xF0) | lo);
    }
    if (k < bytes) std::memset(out + k, fill, bytes - k);
    return true;
}

void bitsToHex(const unsigned char *bits, std::size_t bitCount, char *out) {
    const std::size_t bytes = (bitCount + 7) / 8;
    const std::size_t whole = bitCount / 8; // bytes that need no masking
    char *end = out + 2 * bytes;            // byte k ends at end - 2k
    std::size_t k = 0;
#if defined(__SSE2__)
    for (; k + 8 <= whole; k += 8, end -= 16) sixteenChars(bits + k, end - 16);
    if (k + 4 <= whole) {
        eightChars(bits + k, end - 8);
        k += 4;
        end -= 8;
    }
#endif
    for (; k < bytes; ++k, end -= 2) {
        unsigned v = bits[k];
        if (k == whole) v &= (1u << (bitCount & 7)) - 1u;
        std::memcpy(end - 2, DIGIT_PAIRS.text[v], 2);
    }
}

} // namespace ZelRT
