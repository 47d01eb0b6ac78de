// The ftdi target over the FT2232H emulator (ctest puts it first on
// LD_LIBRARY_PATH, where libftdi1 finds it as libusb-1.0.so.0): the same
// bits as the in-process board, in few large USB transfers.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "../vcable/Harness.h"
#include "ftdi-emu/Stats.h"

using namespace zeltest;

namespace {

zel_ftdi_emu_stats emulatorStats() {
    static const auto get = reinterpret_cast<zel_ftdi_emu_get_stats_fn>(dlsym(RTLD_DEFAULT, "zel_ftdi_emu_get_stats"));
    zel_ftdi_emu_stats s;
    if (get) get(&s);
    return s;
}

bool onEmulator() { return dlsym(RTLD_DEFAULT, "zel_ftdi_emu_get_stats") != nullptr; }

std::vector<uint8_t> randomBits(std::size_t bits, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v((bits + 7) / 8);
    for (auto &b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// The bits a chain DR shift gave, those beyond `bits` cleared.
std::vector<uint8_t> drOut(uint32_t h, uint32_t bits, const std::vector<uint8_t> &tdi, uint32_t exit, uint32_t mode,
                           bool ir = false) {
    std::vector<uint8_t> tdo(tdi.size(), 0);
    const uint32_t status = ir ? ZelJtag_tap_shiftChainIR(h, mode, exit, nullptr, bits, tdi.data(), tdo.data(),
                                                          nullptr, nullptr)
                               : ZelJtag_tap_shiftChainDR(h, mode, exit, nullptr, bits, tdi.data(), tdo.data(),
                                                          nullptr, nullptr);
    EXPECT_EQ(status, 0u) << lastError(h);
    if (bits % 8) tdo.back() = static_cast<uint8_t>(tdo.back() & ((1u << (bits % 8)) - 1));
    return tdo;
}

class Ftdi : public ::testing::Test {
protected:
    void SetUp() override {
        if (!onEmulator()) GTEST_SKIP() << "the FT2232H emulator is not loaded (LD_LIBRARY_PATH)";
        unsetenv("ZELJTAG_FTDI_EMU");
        unsetenv("ZELJTAG_FTDI_EMU_BOARD");
    }
};

} // namespace

TEST_F(Ftdi, ShiftsGiveWhatTheInProcessBoardGives) {
    Session board(DEMO_BOARD), adapter(DEMO_BOARD, "ftdi");
    // Lengths around the byte and command edges: bit commands, byte
    // commands, more than one 64 KiB byte command, and the last bit on TMS.
    struct Case {
        uint32_t bits, exit, mode;
        bool ir;
    };
    const std::vector<Case> cases = {
        {1, RTI, 0, false},         {7, RTI, 0, false},        {8, PAUSE_DR, 0, false},  {9, RTI, 1, false},
        {64, RTI, 0, false},        {97, PAUSE_DR, 0, false},  {1000, RTI, 1, false},    {18, RTI, 0, true},
        {5, PAUSE_IR, 0, true},     {29, RTI, 1, true},        {524293, RTI, 0, false},  {70001, TLR, 0, false},
    };
    unsigned seed = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE("bits " + std::to_string(c.bits) + (c.ir ? " IR" : " DR") + " exit " + std::to_string(c.exit));
        const std::vector<uint8_t> tdi = randomBits(c.bits, seed++);
        EXPECT_EQ(drOut(adapter.handle(), c.bits, tdi, c.exit, c.mode, c.ir),
                  drOut(board.handle(), c.bits, tdi, c.exit, c.mode, c.ir));
        EXPECT_EQ(adapter.state(), board.state());
    }
    // Navigation with clocks in a stable state, then the IDCODEs again.
    adapter.navigate(RTI, 100003);
    board.navigate(RTI, 100003);
    adapter.navigate(TLR);
    board.navigate(TLR);
    EXPECT_EQ(adapter.dr(64, 0), board.dr(64, 0));
}

TEST_F(Ftdi, ALongShiftGoesInLargeWritesWithOneSendImmediate) {
    Session adapter(DEMO_BOARD, "ftdi");
    constexpr uint32_t bits = 1000000;
    const std::vector<uint8_t> tdi = randomBits(bits, 7);
    std::vector<uint8_t> tdo(tdi.size());
    const zel_ftdi_emu_stats before = emulatorStats();
    ASSERT_EQ(ZelJtag_tap_shiftChainDR(adapter.handle(), 0, RTI, nullptr, bits, tdi.data(), tdo.data(), nullptr,
                                       nullptr),
              0u);
    const zel_ftdi_emu_stats after = emulatorStats();
    // Byte commands carry the bits: a few header bytes beyond the data,
    // never a command per bit or per byte.
    // The TAP driver hands the cable a long shift in chunks of 64 Kibit
    // (8 KiB of TDI): each chunk is one write of byte commands, a few
    // header bytes beyond its data (never a command per bit or per byte),
    // and one read-back ended by one SEND_IMMEDIATE; the call's last
    // read-back takes the moves to Run-Test/Idle after the scan.
    const uint64_t readBacks = after.sendImmediates - before.sendImmediates;
    const uint64_t out = after.bytesOut - before.bytesOut;
    EXPECT_EQ(readBacks, (bits + 65535) / 65536 + 1);
    EXPECT_EQ(after.outTransfers - before.outTransfers, readBacks);
    EXPECT_GE(out, bits / 8);
    EXPECT_LT(out, bits / 8 + 16 * readBacks);
    // The TDO bits (the last 8 as 7 bits and the bit with TMS, a reply
    // byte each), and two bytes a read-back that show the replies in step.
    EXPECT_EQ(after.bytesIn - before.bytesIn, bits / 8 + 1 + 2 * readBacks);
}

TEST_F(Ftdi, TheLayoutAndTheResetLinesReachTheGpio) {
    // The GPIO bits (4-15) after the open, then with SRST asserted: the
    // JTAG bits move with the TAP.
    struct Case {
        std::vector<std::string> options;
        uint16_t value, direction, srstAsserted;
    };
    const std::vector<Case> cases = {
        {{}, 0x0000, 0x0000, 0},
        {{"layout=0x0038:0x003b", "trst=4", "srst=5"}, 0x0030, 0x0030, 0x0010},
        {{"layout=0x0008:0x100b"}, 0x0000, 0x1000, 0},
        {{"trst=12", "srst=9"}, 0x1200, 0x1200, 0x1000},
        {{"layout=0x80F8:0xC0FB"}, 0x80F0, 0xC0F0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options.empty() ? "default" : c.options[0]);
        Session adapter(c.options, "ftdi");
        zel_ftdi_emu_stats s = emulatorStats();
        EXPECT_EQ(s.value & 0xFFF0, c.value);
        EXPECT_EQ(s.direction & 0xFFF0, c.direction);
        EXPECT_EQ(s.direction & 0x000F, 0x000Bu);
        if (!c.srstAsserted) continue;
        ASSERT_EQ(ZelJtag_target_setPin(adapter.handle(), 5, 0), 0u) << lastError(adapter.handle());
        EXPECT_EQ(emulatorStats().value & 0xFFF0, c.srstAsserted);
        ASSERT_EQ(ZelJtag_target_setPin(adapter.handle(), 5, 1), 0u);
        EXPECT_EQ(emulatorStats().value & 0xFFF0, c.value);
    }
}
