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

namespace {

// A chain the demo board lacks: the quirks that change a capture, IRs from
// 2 to 32 bits, devices with and without IDCODE. Instructions loaded at
// random select all of their registers.
std::vector<zel::jtag::DeviceModel> quirkyChain() {
    using zel::jtag::plainDevice;
    std::vector<zel::jtag::DeviceModel> models = {plainDevice(0x0BA00477u, 4), plainDevice(std::nullopt, 2),
                                                  plainDevice(0x149511C3u, 32), plainDevice(0x10000001u, 8),
                                                  plainDevice(std::nullopt, 5)};
    models[1].stickyBypass = true;
    models[3].irCaptureHolds = true;
    models[4].stickyBypass = true;
    return models;
}

} // namespace

// A short scan in one step against the same cycles given one by one
// (clock of one cycle takes each edge through every device on its own):
// scans of IR and DR, through Capture and resumed from Pause, to every exit
// state, whose chain and bits fit one word or not, on the demo board (with
// its boundary captures through the wiring) and on a chain with quirks.
TEST(BoardCycles, AShortScanInOneStepIsTheSameAsItsCyclesOneByOne) {
    using zel::jtag::TapState;
    const TapState exits[] = {TapState::TestLogicReset, TapState::RunTestIdle, TapState::PauseDR, TapState::PauseIR};
    for (const bool demo : {true, false}) {
        SCOPED_TRACE(demo ? "demo board" : "quirky chain");
        const std::vector<zel::jtag::DeviceModel> models = demo ? zel::sim::demoBoard() : quirkyChain();
        const zel::sim::Wiring wiring = demo ? zel::sim::demoWiring() : zel::sim::Wiring();
        Board quick(models, true, 1000, wiring), edges(models, true, 1000, wiring);
        std::mt19937 rng(demo ? 1149 : 1990);
        int taken = 0, inWord = 0, beyondWord = 0;
        for (int round = 0; round < 400; ++round) {
            const TapState at = quick.devices().front().state();
            const bool ir = rng() & 1u;
            const TapState capture = ir ? TapState::CaptureIR : TapState::CaptureDR;
            const TapState shift = ir ? TapState::ShiftIR : TapState::ShiftDR;
            const bool resume = at == (ir ? TapState::PauseIR : TapState::PauseDR) && (rng() & 1u);
            zel::jtag::TmsPath into = resume ? zel::jtag::TmsPath{} : zel::jtag::tmsPath(at, capture);
            const zel::jtag::TmsPath rest = zel::jtag::tmsPath(resume ? at : capture, shift);
            into.bits |= rest.bits << into.length;
            into.length += rest.length;
            const zel::jtag::TmsPath out =
                zel::jtag::tmsPath(ir ? TapState::Exit1IR : TapState::Exit1DR, exits[rng() % 4]);
            const std::size_t n = rng() % 5 == 0 ? 60 + rng() % 200 : 1 + rng() % 40;
            std::vector<uint8_t> tdi(zel::jtag::bytesFor(n)), tdoQuick(tdi.size()), tdoEdges(tdi.size());
            for (uint8_t &b : tdi) b = static_cast<uint8_t>(rng());
            const bool level = rng() & 1u;
            const std::vector<uint8_t> in = bitsOf(into), outBits = bitsOf(out);
            std::size_t chain = 0;
            for (const zel::jtag::Device &d : quick.devices())
                chain += ir ? static_cast<std::size_t>(d.model().irLength)
                            : (d.selected() == zel::jtag::Device::Register::Idcode     ? 32u
                               : d.selected() == zel::jtag::Device::Register::Boundary ? static_cast<std::size_t>(
                                                                                              d.model().boundaryLength)
                                                                                        : 1u);
            (chain + n <= 64 ? inWord : beyondWord) += 1;
            if (quick.shortScan(in.data(), static_cast<std::size_t>(into.length), tdi.data(), tdoQuick.data(), n,
                                outBits.data(), static_cast<std::size_t>(out.length), level)) {
                ++taken;
            } else {
                quick.clockTms(in.data(), static_cast<std::size_t>(into.length), level);
                quick.shift(tdi.data(), tdoQuick.data(), n, true);
                quick.clockTms(outBits.data(), static_cast<std::size_t>(out.length), zel::jtag::getBit(tdi.data(), n - 1));
            }
            auto edge = [&](bool tms, bool bit) {
                const uint8_t t = tms, d = bit;
                uint8_t o = 0;
                edges.clock(&t, &d, &o, 1);
                return (o & 1u) != 0;
            };
            for (int i = 0; i < into.length; ++i) edge(zel::jtag::getBit(in.data(), i), level);
            for (std::size_t i = 0; i < n; ++i)
                zel::jtag::setBit(tdoEdges.data(), i, edge(i + 1 == n, zel::jtag::getBit(tdi.data(), i)));
            for (int i = 0; i < out.length; ++i)
                edge(zel::jtag::getBit(outBits.data(), i), zel::jtag::getBit(tdi.data(), n - 1));
            ASSERT_EQ(tdoQuick, tdoEdges) << "round " << round;
            ASSERT_EQ(observed(quick), observed(edges)) << "round " << round;
            ASSERT_EQ(quick.getPin(Pin::Tms), edges.getPin(Pin::Tms));
            ASSERT_EQ(quick.getPin(Pin::Tdi), edges.getPin(Pin::Tdi));
            if (round % 7 == 0) {
                // Somewhere else, with another instruction loaded (one of
                // them random: BOUNDARY, IDCODE or BYPASS).
                const uint8_t tms = static_cast<uint8_t>(rng());
                const bool bit = rng() & 1u;
                quick.clockTms(&tms, 8, bit);
                for (int i = 0; i < 8; ++i) edge(zel::jtag::getBit(&tms, i), bit);
            }
        }
        EXPECT_GT(taken, 100);
        EXPECT_GT(inWord, 50);
        EXPECT_GT(beyondWord, 50);
    }
}
