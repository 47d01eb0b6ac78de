// getHexBuffer's fitting: first two bytes give the bit count (0..65535),
// the rest is the text. The field has the exact width, holds only hex
// digits, and keeps the text's right end; the straight conversions of the
// shift handlers give its bytes and their text.
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Zel_ByteBuffer.h"
#include "fuzz_support.h"
#include "zeltcl/Zel_TclArgs.h"
#include "../src/args/hexbits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    Tcl_Interp *interp = fuzzInterp();
    const int bitCount = data[0] | (data[1] << 8);
    Tcl_Obj *objv[3] = {Tcl_NewStringObj("cmd", -1), Tcl_NewStringObj("sub", -1),
                        Tcl_NewStringObj(reinterpret_cast<const char *>(data + 2), static_cast<int>(size - 2))};
    for (Tcl_Obj *o : objv) Tcl_IncrRefCount(o);
    ZelRT::Zel_TclArgs args(interp, 3, objv, "u", 3, 3);
    Tcl_Size length = 0;
    const char *text = Tcl_GetStringFromObj(objv[2], &length);
    const std::size_t W = 2 * ((static_cast<std::size_t>(bitCount) + 7) / 8);
    std::unique_ptr<ZelRT::Zel_ByteBuffer> field;
    try {
        field.reset(args.getHexBuffer(2, bitCount));
    } catch (const std::logic_error &e) {
        FUZZ_CHECK(std::string(e.what()) == "Usage: u");
    }
    if (field) {
        FUZZ_CHECK(field->getSize() == W + 1);
        FUZZ_CHECK((*field)[static_cast<int>(W)] == '\0');
        for (std::size_t i = 0; i < W; ++i) FUZZ_CHECK(std::strchr("0123456789abcdefABCDEF", (*field)[int(i)]) != nullptr);
        const std::size_t L = static_cast<std::size_t>(length);
        const std::size_t kept = L < W ? L : W;
        FUZZ_CHECK(std::memcmp(field->ptr() + W - kept, text + L - kept, kept) == 0);
        // Its bytes come back as the same digits, in upper case.
        std::unique_ptr<ZelRT::Zel_ByteBuffer> bits(field->hex2Bin(0, field->getSize() - 2));
        std::unique_ptr<ZelRT::Zel_ByteBuffer> back(bits->bin2HexString(0, static_cast<uint32_t>(W * 4)));
        FUZZ_CHECK(back->getSize() == W + 1);
        for (std::size_t i = 0; i < W; ++i)
            FUZZ_CHECK(std::toupper(static_cast<unsigned char>((*field)[int(i)])) == (*back)[int(i)]);
    }
    // The shift handlers' straight conversions agree: the same bytes or the
    // same failure, and the same text back.
    std::vector<unsigned char> straight(W / 2 + 1, 0xA5);
    bool read = true;
    try {
        args.getHexBits(2, bitCount, straight.data());
    } catch (const std::logic_error &e) {
        FUZZ_CHECK(std::string(e.what()) == "Usage: u");
        read = false;
    }
    FUZZ_CHECK(read == (field != nullptr));
    FUZZ_CHECK(straight[W / 2] == 0xA5);
    if (field) {
        std::unique_ptr<ZelRT::Zel_ByteBuffer> bits(field->hex2Bin(0, field->getSize() - 2));
        FUZZ_CHECK(std::memcmp(straight.data(), bits->uPtr(), W / 2) == 0);
        std::unique_ptr<ZelRT::Zel_ByteBuffer> hex(bits->bin2HexString(0, static_cast<uint32_t>(bitCount)));
        std::string text2(W, '#');
        ZelRT::bitsToHex(straight.data(), static_cast<std::size_t>(bitCount), text2.data());
        FUZZ_CHECK(text2 == std::string(hex->ptr(), W));
    }
    for (Tcl_Obj *o : objv) Tcl_DecrRefCount(o);
    return 0;
}
