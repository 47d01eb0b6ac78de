// hex2Bin and bin2HexString against a bit-by-bit model: the first four
// bytes give the first bit and the bit count, the rest are the bytes.
#include <cstdint>
#include <cstring>
#include <memory>

#include "Zel_ByteBuffer.h"
#include "fuzz_check.h"

using ZelRT::Zel_ByteBuffer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    const uint32_t n = static_cast<uint32_t>(size - 4);
    // Offsets and counts a little past the data, where bits read as 0.
    const uint32_t firstBit = (data[0] | (data[1] << 8)) % (8 * n + 17);
    const uint32_t bitCount = (data[2] | (data[3] << 8)) % (8 * n + 65);
    Zel_ByteBuffer bytes(n, 0, 0);
    std::memcpy(bytes.uPtr(), data + 4, n);

    std::unique_ptr<Zel_ByteBuffer> hex(bytes.bin2HexString(firstBit, bitCount));
    const uint32_t digits = 2 * ((bitCount + 7) / 8);
    FUZZ_CHECK(hex->getSize() == digits + 1 && (*hex)[int(digits)] == '\0');
    auto bitAt = [&](uint64_t i) -> unsigned { return i < uint64_t(n) * 8 ? (data[4 + i / 8] >> (i % 8)) & 1u : 0u; };
    for (uint32_t d = 0; d < digits; ++d) {
        // Digit d (from the left) holds bits 4*(digits-1-d) .. +3.
        const uint32_t base = 4 * (digits - 1 - d);
        unsigned v = 0;
        for (unsigned k = 0; k < 4; ++k)
            if (base + k < bitCount) v |= bitAt(uint64_t(firstBit) + base + k) << k;
        FUZZ_CHECK((*hex)[int(d)] == "0123456789ABCDEF"[v]);
    }
    // And back: the same bits, zero above bitCount.
    std::unique_ptr<Zel_ByteBuffer> back(hex->hex2Bin(0, hex->getSize() - 2));
    FUZZ_CHECK(back->getSize() == digits / 2);
    for (uint32_t i = 0; i < digits * 4; ++i) {
        const unsigned got = (back->uPtr()[i / 8] >> (i % 8)) & 1u;
        FUZZ_CHECK(got == (i < bitCount ? bitAt(uint64_t(firstBit) + i) : 0u));
    }
    return 0;
}
