/* Hex bit strings straight to bytes and back, without the text buffers of
 * getHexBuffer and hex2Bin/bin2HexString: the same fitting and digits, for
 * the shift handlers, which call these once per argument. */
#ifndef ZELTCL_HEXBITS_H
#define ZELTCL_HEXBITS_H

#include <cstddef>

namespace ZelRT {

/* The bytes that getHexBuffer(text, bitCount) followed by hex2Bin gives:
 * the text fitted to `width` digits (2 * ceil(bitCount / 8): shorter texts
 * extended on the left with the sign of their first digit, longer ones cut
 * on the left, the empty text zeros), byte 0 the last two digits. Writes
 * width / 2 bytes to out. False, with out undefined, when a digit of the
 * fitted field is not a hex digit. */
bool hexToBits(const char *text, std::size_t length, std::size_t width, unsigned char *out);

/* The 2 * ceil(bitCount / 8) upper-case digits of the bytes, most
 * significant first, bits at and above bitCount read as 0, as
 * bin2HexString(0, bitCount) writes them; no terminating zero. */
void bitsToHex(const unsigned char *bits, std::size_t bitCount, char *out);

} // namespace ZelRT

#endif
