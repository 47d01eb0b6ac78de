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
