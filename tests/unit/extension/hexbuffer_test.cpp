// getHexBuffer: fitting hex bit strings to their field, and the buffers of
// libZelUtil that carry them.

#include <climits>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "../AddressSpaceCap.h"
#include "Zel_ByteBuffer.h"
#include "fixture.h"
#include "zeltcl/Zel_TclArgs.h"
#include "../../../src/args/hexbits.h"

using ZelRT::Zel_ByteBuffer;
using ZelRT::Zel_TclArgs;

namespace {

const char USAGE[] = "shift bits";

class HexBufferTest : public ExtensionTest {
protected:
    /* getHexBuffer over {cmd sub text}; the field, or nullopt when it failed
     * with the usage message. */
    std::optional<std::string> fit(const std::string &text, int bitCount, std::string *failure = nullptr) {
        Tcl_Obj *objv[3] = {Tcl_NewStringObj("cmd", -1), Tcl_NewStringObj("sub", -1),
                            Tcl_NewStringObj(text.data(), static_cast<int>(text.size()))};
        for (Tcl_Obj *o : objv) Tcl_IncrRefCount(o);
        std::optional<std::string> field;
        try {
            Zel_TclArgs args(interp, 3, objv, USAGE, 3, 3);
            std::unique_ptr<Zel_ByteBuffer> buffer(args.getHexBuffer(2, bitCount));
            const std::size_t width = 2 * ((static_cast<std::size_t>(bitCount) + 7) / 8);
            EXPECT_EQ(buffer->getSize(), width + 1);
            EXPECT_EQ((*buffer)[static_cast<int32_t>(width)], '\0');
            field = std::string(buffer->ptr(), width);
        } catch (const std::logic_error &e) {
            if (failure) *failure = e.what();
            else EXPECT_EQ(std::string(e.what()), std::string("Usage: ") + USAGE);
        }
        for (Tcl_Obj *o : objv) Tcl_DecrRefCount(o);
        return field;
    }
};

TEST_F(HexBufferTest, FitsTheTextToItsField) {
    struct Case {
        int bitCount;
        const char *text;
        std::optional<std::string> field;
    };
    const Case cases[] = {
        // short texts: right-aligned, the sign of the first digit repeated
        {8, "5", "05"},
        {8, "9", "F9"},
        {8, "a", "Fa"},
        {12, "ABC", "FABC"},
        {12, "7BC", "07BC"},
        {6, "3", "03"},
        {6, "8", "F8"},
        {1, "1", "01"},
        {32, "8", "FFFFFFF8"},
        // long texts lose their leftmost characters
        {8, "1234", "34"},
        {8, "12", "12"},
        {6, "FF", "FF"},
        {8, "0x1F", "1F"},
        {8, "ZZ12", "12"},
        // bit count 0: an empty field, whatever the text
        {0, "xyz", ""},
        {0, "", ""},
        // the empty text: a field of zeros
        {16, "", "0000"},
        {1, "", "00"},
        // validation
        {16, "0x1F", std::nullopt},
        {16, "G1", std::nullopt}, // first digit, short path
        {16, "1G", std::nullopt}, // final check
        {8, "G", std::nullopt},
        {8, "zz", std::nullopt},
        {8, "1 ", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.bitCount) + " bits of '" + c.text + "'");
        EXPECT_EQ(fit(c.text, c.bitCount), c.field);
    }
}

TEST_F(HexBufferTest, BitCountsOf2To31OrMoreFailNamingTheCount) {
    for (int bitCount : {-1, INT_MIN}) {
        std::string failure;
        EXPECT_EQ(fit("1", bitCount, &failure), std::nullopt);
        EXPECT_NE(failure.find(std::to_string(static_cast<unsigned>(bitCount))), std::string::npos) << failure;
    }
}

#if defined(__SANITIZE_ADDRESS__)
TEST_F(HexBufferTest, ABitCountWhoseBufferCannotBeMadeFailsNamingTheCount) {
    GTEST_SKIP() << "the sanitizer's allocator ignores the address-space limit";
}
#else
TEST_F(HexBufferTest, ABitCountWhoseBufferCannotBeMadeFailsNamingTheCount) {
    std::string failure;
    std::optional<std::string> field;
    {
        // The 512 MiB field of INT_MAX bits cannot be made.
        zeltest::AddressSpaceCap cap(256u << 20);
        ASSERT_TRUE(cap.capped());
        field = fit("1", INT_MAX, &failure);
    }
    EXPECT_EQ(field, std::nullopt);
    EXPECT_NE(failure.find("2147483647"), std::string::npos) << failure;
}
#endif

// The shift handlers read hex straight into bytes (16 digits at a time) and
// write TDO straight into hex: the same bytes and text as getHexBuffer with
// hex2Bin, and bin2HexString, for texts around those 16 digits, odd ones,
// and characters that are no hex digits anywhere in them.
TEST_F(HexBufferTest, StraightConversionsGiveTheBuffersBytesAndText) {
    std::mt19937 rng(16);
    const std::string digits = "0123456789abcdefABCDEF";
    const std::string strangers[] = {"g", "G", "/", ":", "@", "`", " ", "x", "\xC3\xA9", std::string(1, '\0')};
    for (int round = 0; round < 4000; ++round) {
        const int bitCount = static_cast<int>(rng() % 300);
        std::string text;
        const std::size_t length = rng() % 90;
        for (std::size_t i = 0; i < length; ++i) text += digits[rng() % digits.size()];
        if (round % 3 == 0 && !text.empty()) text.replace(rng() % text.size(), 1, strangers[rng() % 10]);
        SCOPED_TRACE(std::to_string(bitCount) + " bits of '" + text + "'");
        Tcl_Obj *objv[3] = {Tcl_NewStringObj("cmd", -1), Tcl_NewStringObj("sub", -1),
                            Tcl_NewStringObj(text.data(), static_cast<int>(text.size()))};
        for (Tcl_Obj *o : objv) Tcl_IncrRefCount(o);
        const std::size_t bytes = (static_cast<std::size_t>(bitCount) + 7) / 8;
        Zel_TclArgs args(interp, 3, objv, USAGE, 3, 3);
        std::optional<std::vector<uint8_t>> expected, straight;
        try {
            std::unique_ptr<Zel_ByteBuffer> field(args.getHexBuffer(2, bitCount));
            std::unique_ptr<Zel_ByteBuffer> bin(field->hex2Bin(0, field->getSize() - 2));
            expected.emplace(bin->uPtr(), bin->uPtr() + bytes);
        } catch (const std::logic_error &) {
        }
        try {
            std::vector<uint8_t> out(bytes + 1, 0xA5);
            args.getHexBits(2, bitCount, out.data());
            EXPECT_EQ(out[bytes], 0xA5) << "written past the field";
            out.resize(bytes);
            straight = out;
        } catch (const std::logic_error &e) {
            EXPECT_EQ(std::string(e.what()), std::string("Usage: ") + USAGE);
        }
        EXPECT_EQ(straight, expected);
        for (Tcl_Obj *o : objv) Tcl_DecrRefCount(o);
        if (!expected) continue;
        // And back: the bits as text, those at and above bitCount as 0.
        Zel_ByteBuffer bits(static_cast<uint32_t>(bytes), 0, 0);
        for (std::size_t k = 0; k < bytes; ++k) bits.uPtr()[k] = static_cast<uint8_t>(rng());
        std::unique_ptr<Zel_ByteBuffer> hex(bits.bin2HexString(0, static_cast<uint32_t>(bitCount)));
        std::string out(2 * bytes + 1, '#');
        ZelRT::bitsToHex(bits.uPtr(), static_cast<std::size_t>(bitCount), out.data());
        EXPECT_EQ(out, std::string(hex->ptr()) + "#");
    }
}

/* A buffer holding the text and its terminating zero. */
std::unique_ptr<Zel_ByteBuffer> textBuffer(const std::string &text) {
    auto b = std::make_unique<Zel_ByteBuffer>(static_cast<uint32_t>(text.size() + 1), 0, 0);
    std::memcpy(b->ptr(), text.c_str(), text.size() + 1);
    return b;
}

TEST(ByteBuffer, SizeIsTheConstructorsAndTheStorageIsWritable) {
    for (uint32_t size : {0u, 1u, 17u}) {
        Zel_ByteBuffer b(size, 0, 0);
        EXPECT_EQ(b.getSize(), size);
        for (uint32_t i = 0; i < size; ++i) b[static_cast<int32_t>(i)] = 'x';
        EXPECT_EQ(static_cast<void *>(b.ptr()), static_cast<void *>(b.uPtr()));
    }
}

TEST(ByteBuffer, HexAndBytesRoundTrip) {
    struct Case {
        const char *text;
        std::vector<unsigned char> bytes; // byte 0 holds the last two digits
        const char *back;
    };
    const Case cases[] = {
        {"00", {0x00}, "00"},
        {"A5", {0xA5}, "A5"},
        {"0102", {0x02, 0x01}, "0102"},
        {"abcdef", {0xEF, 0xCD, 0xAB}, "ABCDEF"},
        {"0123456789ABCDEF", {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}, "0123456789ABCDEF"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        auto text = textBuffer(c.text);
        std::unique_ptr<Zel_ByteBuffer> bin(text->hex2Bin(0, text->getSize() - 2));
        ASSERT_NE(bin.get(), text.get());
        ASSERT_EQ(bin->getSize(), c.bytes.size());
        EXPECT_EQ(std::vector<unsigned char>(bin->uPtr(), bin->uPtr() + bin->getSize()), c.bytes);
        const uint32_t bits = static_cast<uint32_t>(c.bytes.size() * 8);
        std::unique_ptr<Zel_ByteBuffer> hex(bin->bin2HexString(0, bits));
        ASSERT_NE(hex.get(), bin.get());
        EXPECT_EQ(hex->getSize(), 2 * c.bytes.size() + 1);
        EXPECT_STREQ(hex->ptr(), c.back);
    }
}

TEST(ByteBuffer, TheWrappedLastIndexOfAnEmptyTextGivesNoBytes) {
    auto empty = textBuffer("");
    ASSERT_EQ(empty->getSize() - 2, 0xFFFFFFFFu);
    std::unique_ptr<Zel_ByteBuffer> bin(empty->hex2Bin(0, empty->getSize() - 2));
    EXPECT_EQ(bin->getSize(), 0u);
    std::unique_ptr<Zel_ByteBuffer> hex(bin->bin2HexString(0, 0));
    EXPECT_EQ(hex->getSize(), 1u);
    EXPECT_STREQ(hex->ptr(), "");
}

TEST(ByteBuffer, HexTextOfAPartialByteHoldsOnlyItsBits) {
    auto text = textBuffer("FF");
    std::unique_ptr<Zel_ByteBuffer> bin(text->hex2Bin(0, 1));
    for (auto [bits, hex] : {std::pair{4u, "0F"}, {1u, "01"}, {12u, "00FF"}}) {
        std::unique_ptr<Zel_ByteBuffer> out(bin->bin2HexString(0, bits));
        EXPECT_STREQ(out->ptr(), hex) << bits;
    }
}

} // namespace
