#include "hexbits.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ZelRT {

namespace {

const char DIGITS[] = "0123456789ABCDEF";

// A digit's value, -1 for a character that is no hex digit.
inline int digit(char c) {
    const unsigned u = static_cast<unsigned char>(c);
    if (u - '0' < 10) return static_cast<int>(u - '0');
    const unsigned letter = (u | 0x20) - 'a';
    return letter < 6 ? static_cast<int>(letter + 10) : -1;
}

inline uint64_t byteSwap(uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return v;
#else
    return __builtin_bswap64(v);
#endif
}

#if defined(__SSE2__)
// 16 digits, most significant first, into 8 bytes, the last two digits in
// byte 0. False when one of them is no hex digit.
inline bool sixteenDigits(const char *text, unsigned char *out) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text));
    // Characters of 0x80 and above are negative here, and so in no range.
    const __m128i isDigit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                          _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
    const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
    const __m128i isLetter = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                           _mm_cmplt_epi8(lower, _mm_set1_epi8('f' + 1)));
    if (_mm_movemask_epi8(_mm_or_si128(isDigit, isLetter)) != 0xFFFF) return false;
    const __m128i value = _mm_or_si128(_mm_and_si128(isDigit, _mm_sub_epi8(v, _mm_set1_epi8('0'))),
                                       _mm_andnot_si128(isDigit, _mm_sub_epi8(lower, _mm_set1_epi8('a' - 10))));
    // Each 16-bit lane: the first digit in its low byte, the second above.
    const __m128i bytes = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(value, _mm_set1_epi16(0x00FF)), 4),
                                       _mm_srli_epi16(value, 8));
    const uint64_t inTextOrder = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(bytes, bytes)));
    const uint64_t v64 = byteSwap(inTextOrder);
    std::memcpy(out, &v64, 8);
    return true;
}

// 8 bytes into their 16 digits, the digits of byte 7 first.
inline void sixteenChars(const unsigned char *bits, char *out) {
    uint64_t v;
    std::memcpy(&v, bits, 8);
    const __m128i b = _mm_cvtsi64_si128(static_cast<long long>(byteSwap(v)));
    const __m128i low = _mm_set1_epi8(0x0F);
    const __m128i nibbles = _mm_unpacklo_epi8(_mm_and_si128(_mm_srli_epi16(b, 4), low), _mm_and_si128(b, low));
    const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8('A' - '9' - 1));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                     _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letters));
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
        const int first = digit(text[0]);
        if (first < 0) return false;
        fill = (first & 8) ? 0xFF : 0x00; // the sign of the first digit
    }
    const char *end = begin + (length < width ? length : width);
    std::size_t k = 0;
#if defined(__SSE2__)
    for (; end - begin >= 16; end -= 16, k += 8)
        if (!sixteenDigits(end - 16, out + k)) return false;
#endif
    for (; end - begin >= 2; end -= 2) {
        const int hi = digit(end[-2]), lo = digit(end[-1]);
        if ((hi | lo) < 0) return false;
        out[k++] = static_cast<unsigned char>(hi << 4 | lo);
    }
    if (end != begin) { // an odd digit left: its pair's other half is fill
        const int lo = digit(begin[0]);
        if (lo < 0) return false;
        out[k++] = static_cast<unsigned char>((fill & 0xF0) | lo);
    }
    std::memset(out + k, fill, bytes - k);
    return true;
}

void bitsToHex(const unsigned char *bits, std::size_t bitCount, char *out) {
    const std::size_t bytes = (bitCount + 7) / 8;
    const std::size_t whole = bitCount / 8; // bytes that need no masking
    char *end = out + 2 * bytes;            // byte k ends at end - 2k
    std::size_t k = 0;
#if defined(__SSE2__)
    for (; k + 8 <= whole; k += 8, end -= 16) sixteenChars(bits + k, end - 16);
#endif
    for (; k < bytes; ++k, end -= 2) {
        unsigned v = bits[k];
        if (k == whole) v &= (1u << (bitCount & 7)) - 1u;
        end[-2] = DIGITS[v >> 4];
        end[-1] = DIGITS[v & 15];
    }
}

} // namespace ZelRT
