/* Word-wise bit copies against a bit-by-bit reference. */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "util/Bits.h"

using namespace zel::jtag;

TEST(Bits, CopyMatchesBitByBitAtEveryAlignment) {
    std::mt19937 rng(7);
    std::vector<uint8_t> src(64), dst(64), expect(64);
    for (std::size_t srcBit = 0; srcBit < 16; ++srcBit)
        for (std::size_t dstBit = 0; dstBit < 16; ++dstBit)
            for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 33u, 57u, 58u, 63u, 64u, 65u, 200u, 300u}) {
                for (auto &b : src) b = static_cast<uint8_t>(rng());
                for (auto &b : dst) b = static_cast<uint8_t>(rng());
                expect = dst;
                for (std::size_t i = 0; i < n; ++i) setBit(expect.data(), dstBit + i, getBit(src.data(), srcBit + i));
                copyBits(dst.data(), dstBit, src.data(), srcBit, n);
                ASSERT_EQ(dst, expect) << "src " << srcBit << " dst " << dstBit << " n " << n;
            }
}

// Buffers of exactly the bytes the bits take: under AddressSanitizer a read
// past them fails here.
TEST(Bits, CopyAndSearchReadNoByteBeyondTheBits) {
    std::mt19937 rng(11);
    for (std::size_t srcBit : {1u, 3u, 7u, 9u})
        for (std::size_t n : {127u, 128u, 129u, 191u, 1000u}) {
            std::vector<uint8_t> src(bytesFor(srcBit + n)), dst(bytesFor(n), 0), expect(bytesFor(n), 0);
            for (auto &b : src) b = static_cast<uint8_t>(rng());
            for (std::size_t i = 0; i < n; ++i) setBit(expect.data(), i, getBit(src.data(), srcBit + i));
            copyBits(dst.data(), 0, src.data(), srcBit, n);
            ASSERT_EQ(dst, expect) << "src " << srcBit << " n " << n;
        }
    for (std::size_t n : {1u, 8u, 63u, 64u, 65u, 200u})
        for (std::size_t set : {std::size_t(0), n / 2, n - 1, n}) {
            std::vector<uint8_t> bits(bytesFor(n), 0);
            if (set < n) setBit(bits.data(), set, true);
            EXPECT_EQ(nextSetBit(bits.data(), 0, n), set) << "n " << n << " set " << set;
            if (set < n) {
                EXPECT_EQ(nextSetBit(bits.data(), set + 1, n), n) << "n " << n << " past " << set;
            }
        }
}

TEST(Bits, FirstDifferenceHonoursTheMask) {
    const std::vector<uint8_t> a = {0x00, 0x00, 0x00}, b = {0x00, 0x10, 0x81};
    const std::vector<uint8_t> all = {0xFF, 0xFF, 0xFF}, notBit12 = {0xFF, 0xEF, 0xFF};
    EXPECT_EQ(firstDifference(a.data(), b.data(), all.data(), 24), 12u);
    EXPECT_EQ(firstDifference(a.data(), b.data(), notBit12.data(), 24), 16u);
    EXPECT_EQ(firstDifference(a.data(), b.data(), nullptr, 12), 12u); // none below n
    EXPECT_EQ(firstDifference(a.data(), b.data(), notBit12.data(), 17), 16u);
}

TEST(Bits, FillAndShiftIn) {
    BitString s(13);
    fillBits(s.data(), 3, 9, true);
    EXPECT_EQ(s.toBinary(), "0111111111000");
    EXPECT_FALSE(s.shiftIn(true)); // bit 0 falls out, the new bit enters at the top
    EXPECT_EQ(s.toBinary(), "1011111111100");
    BitString none;
    EXPECT_TRUE(none.shiftIn(true));
}

// The word-at-a-time loads and stores of up to 64 bits, at every length, in
// buffers of exactly the bytes the bits take (AddressSanitizer sees a byte
// past them): the bits of a bit-by-bit reference, the rest of the last byte
// untouched.
TEST(Bits, LoadAndStoreOfUpTo64BitsTouchOnlyTheirBytes) {
    std::mt19937_64 rng(64);
    for (std::size_t n = 0; n <= 64; ++n)
        for (int round = 0; round < 8; ++round) {
            std::vector<uint8_t> bits(bytesFor(n));
            for (auto &b : bits) b = static_cast<uint8_t>(rng());
            uint64_t expect = 0;
            for (std::size_t i = 0; i < n; ++i) expect |= static_cast<uint64_t>(getBit(bits.data(), i)) << i;
            ASSERT_EQ(loadBits(bits.data(), n), expect) << "n " << n;
            const uint64_t value = rng();
            std::vector<uint8_t> stored = bits, reference = bits;
            storeBits(stored.data(), n, value);
            for (std::size_t i = 0; i < n; ++i) setBit(reference.data(), i, (value >> i) & 1u);
            ASSERT_EQ(stored, reference) << "n " << n;
        }
}
