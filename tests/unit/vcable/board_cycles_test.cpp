// The board's TMS walks (clockTms) step the devices without the per-edge
// work outside Shift-xR; they must leave every device as the same cycles
// taken one at a time (clock) leave it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "sim/Board.h"
#include "sim/DemoBoard.h"
#include "util/Bits.h"

using zel::Pin;
using zel::sim::Board;

namespace {

// What a script can tell of a board: each device's state, register, TDO
// and pin drive, and the board's TDO, cycle count and time.
std::string observed(Board &board) {
    std::string text = board.describe() + "tdo " + std::to_string(board.getPin(Pin::Tdo)) + " tck " +
                       std::to_string(board.tckCount()) + " ps " + std::to_string(board.timePs()) + "\n";
    for (const zel::jtag::Device &d : board.devices()) {
        text += std::string(zel::jtag::stateName(d.state())) + " " + d.selectedName() + " " +
                std::to_string(d.tdo()) + " drives";
        for (std::size_t p = 0; p < d.model().pins.size(); ++p) text += " " + std::to_string(d.drive(p));
        text += "\n";
    }
    return text;
}

} // namespace

TEST(BoardCycles, TmsWalksLeaveTheDevicesAsSingleCyclesDo) {
    Board walked(zel::sim::demoBoard(), true, 1000, zel::sim::demoWiring());
    Board single(zel::sim::demoBoard(), true, 1000, zel::sim::demoWiring());
    std::mt19937 rng(1149);
    // Random walks with random TDI go through every state, load random
    // instructions (boundary ones among them: captures through the wiring,
    // updates that drive pins), capture IDCODE and reset.
    bool sawBoundary = false, sawDrive = false;
    for (int round = 0; round < 400; ++round) {
        const uint8_t tms = static_cast<uint8_t>(rng());
        const bool tdi = rng() & 1u;
        const std::size_t n = 1 + rng() % 8;
        walked.clockTms(&tms, n, tdi);
        const uint8_t level = tdi ? 0xFF : 0x00;
        for (std::size_t i = 0; i < n; ++i) {
            const uint8_t m = zel::jtag::getBit(&tms, i);
            single.clock(&m, &level, nullptr, 1);
        }
        const std::string w = observed(walked);
        ASSERT_EQ(w, observed(single)) << "round " << round;
        sawBoundary = sawBoundary || w.find("selects BOUNDARY") != std::string::npos;
        for (const zel::jtag::Device &d : walked.devices())
            for (std::size_t p = 0; p < d.model().pins.size(); ++p) sawDrive = sawDrive || d.drive(p) >= 0;
    }
    EXPECT_TRUE(sawBoundary);
    EXPECT_TRUE(sawDrive);
}

namespace {

// The TMS bits of a path, as the cable interface takes them.
std::vector<uint8_t> bitsOf(zel::jtag::TmsPath path) {
    std::vector<uint8_t> bits(4);
    for (int i = 0; i < 4; ++i) bits[i] = static_cast<uint8_t>(path.bits >> (8 * i));
    return bits;
}

} // namespace

// A short scan in one step (walk in, shift, walk out) against the same three
// calls, which a board with a break armed (far off) makes one cycle at a
// time: scans of IR and DR, from Pause and through Capture, to every exit
// state, from random states and instructions, short and long ones, and
// walks of random TMS bits.
TEST(BoardCycles, AShortScanInOneStepIsTheSameAsItsThreeCalls) {
    using zel::jtag::TapState;
    Board quick(zel::sim::demoBoard(), true, 1000, zel::sim::demoWiring());
    Board slow(zel::sim::demoBoard(), true, 1000, zel::sim::demoWiring());
    slow.breakAfter(int64_t(1) << 40);
    std::mt19937 rng(1990);
    const TapState exits[] = {TapState::TestLogicReset, TapState::RunTestIdle, TapState::PauseDR, TapState::PauseIR};
    int taken = 0;
    for (int round = 0; round < 300; ++round) {
        if (round % 5 == 0) {
            // Somewhere else first, with some instruction loaded.
            const uint8_t tms = static_cast<uint8_t>(rng());
            const bool level = rng() & 1u;
            quick.clockTms(&tms, 6, level);
            slow.clockTms(&tms, 6, level);
        }
        const TapState at = quick.devices().front().state();
        const bool ir = rng() & 1u;
        const TapState capture = ir ? TapState::CaptureIR : TapState::CaptureDR;
        const TapState shift = ir ? TapState::ShiftIR : TapState::ShiftDR;
        const TapState pause = ir ? TapState::PauseIR : TapState::PauseDR;
        // From the register's Pause a scan may resume without a capture.
        const bool resume = at == pause && (rng() & 1u);
        zel::jtag::TmsPath into = resume ? zel::jtag::TmsPath{} : zel::jtag::tmsPath(at, capture);
        const zel::jtag::TmsPath rest = zel::jtag::tmsPath(resume ? at : capture, shift);
        into.bits |= rest.bits << into.length;
        into.length += rest.length;
        zel::jtag::TmsPath out = zel::jtag::tmsPath(ir ? TapState::Exit1IR : TapState::Exit1DR, exits[rng() % 4]);
        if (round % 3 == 2) {
            // Any walks at all: the same bits from other states, walks that
            // miss Shift-xR or pass it.
            into = {static_cast<uint32_t>(rng() & 0xFF), 1 + static_cast<int>(rng() % 8)};
            out = {static_cast<uint32_t>(rng() & 0xFF), static_cast<int>(rng() % 8)};
        }
        const std::size_t n = rng() % 4 == 0 ? 100 + rng() % 300 : 1 + rng() % 40;
        std::vector<uint8_t> tdi(zel::jtag::bytesFor(n)), tdoQuick(tdi.size()), tdoSlow(tdi.size());
        for (uint8_t &b : tdi) b = static_cast<uint8_t>(rng());
        const bool level = rng() & 1u;
        const std::vector<uint8_t> in = bitsOf(into), outBits = bitsOf(out);
        auto threeCalls = [&](Board &board, std::vector<uint8_t> &tdo) {
            board.clockTms(in.data(), static_cast<std::size_t>(into.length), level);
            board.shift(tdi.data(), tdo.data(), n, true);
            board.clockTms(outBits.data(), static_cast<std::size_t>(out.length), zel::jtag::getBit(tdi.data(), n - 1));
        };
        // A walk in through Update-xR (from the other register's Pause)
        // goes the long way.
        if (quick.shortScan(in.data(), static_cast<std::size_t>(into.length), tdi.data(), tdoQuick.data(), n,
                            outBits.data(), static_cast<std::size_t>(out.length), level))
            ++taken;
        else
            threeCalls(quick, tdoQuick);
        ASSERT_FALSE(slow.shortScan(in.data(), static_cast<std::size_t>(into.length), tdi.data(), tdoSlow.data(), n,
                                    outBits.data(), static_cast<std::size_t>(out.length), level));
        threeCalls(slow, tdoSlow);
        ASSERT_EQ(tdoQuick, tdoSlow) << "round " << round;
        ASSERT_EQ(observed(quick), observed(slow)) << "round " << round;
        ASSERT_EQ(quick.getPin(Pin::Tms), slow.getPin(Pin::Tms));
        ASSERT_EQ(quick.getPin(Pin::Tdi), slow.getPin(Pin::Tdi));
    }
    EXPECT_GT(taken, 50); // both ways taken, many times
    EXPECT_LT(taken, 250);
}
