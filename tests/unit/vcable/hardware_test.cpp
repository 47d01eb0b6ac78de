/* Hardware truths of the simulated board, read back through TDO. */
#include <gtest/gtest.h>

#include <string>

#include "Harness.h"
#include "api/State.h"
#include "sim/Board.h"

using namespace zeltest;

namespace {

struct DemoDevice {
    uint32_t index, irLength, idcode;
    uint64_t idcodeOp, sampleOp, highzOp, clampOp;
    uint32_t boundary;
};

const DemoDevice DEMO[] = {
    {0, 4, 0x14C40A25, 0b0010, 0b0001, 0b0100, 0b0101, 16},
    {1, 6, 0x26F60A25, 0b001001, 0b000001, 0b001010, 0b001011, 72},
    {2, 8, 0x38180A25, 0b00000110, 0b00000010, 0b00001000, 0b00001001, 24},
};

// All of the demo board's instruction registers: 4 + 6 + 8 bits.
constexpr uint32_t DEMO_IR = 18;

std::string selected(uint32_t handle, std::size_t device) {
    return zel::api::boardOf(handle)->devices().at(device).selectedName();
}

} // namespace

TEST(Hardware, IdcodesComeOutDevice0FirstAfterReset) {
    Session s(DEMO_BOARD);
    s.navigate(TLR);
    const uint64_t first = s.dr(64, 0, PAUSE_DR);
    EXPECT_EQ(first & 0xFFFFFFFFu, 0x14C40A25u); // device 0 is nearest TDO
    EXPECT_EQ(first >> 32, 0x26F60A25u);
    EXPECT_EQ(s.dr(32, 0, RTI, 1), 0x38180A25u);
}

TEST(Hardware, IrCapturesAreTheirValuesNearestTdoFirst) {
    {
        Session s(DEMO_BOARD);
        // 0001, then 000001, then 00000001, device 0's first.
        EXPECT_EQ(s.ir(DEMO_IR, 0x3FFFF), 0x411u);
    }
    Session mixed({"device=0x00000003:2", "device=none:5", "device=0x00000005:3"});
    EXPECT_EQ(mixed.ir(10, 0x3FF), 0b0010000101u);
}

TEST(Hardware, BypassDelaysOneBitPerDevice) {
    const std::vector<std::vector<std::string>> boards = {
        {"device=0x00000003:2"},
        {},
        {"device=0x00000003:2", "device=none:3", "device=0x00000005:4", "device=none:5", "device=0x00000007:6",
         "device=none:7", "device=0x00000009:8", "device=none:2"},
    };
    for (const auto &options : boards) {
        Session s(options);
        const uint32_t n = s.deviceCount();
        s.ir(64, ~0ull); // every IR all ones: BYPASS
        const uint64_t pattern = 0xC3A5F00FDEADBEEFull & ((1ull << (64 - n)) - 1u);
        // The BYPASS registers capture 0: n zeros, then the pattern.
        EXPECT_EQ(s.dr(64, pattern), pattern << n) << n << " devices";
    }
}

TEST(Hardware, InstructionsTakeEffectAtUpdateIr) {
    Session s(DEMO_BOARD);
    const uint32_t h = s.handle();
    ASSERT_EQ(selected(h, 1), "IDCODE");
    s.ir(DEMO_IR, 0x3FFFF, PAUSE_IR); // all BYPASS shifted in, not yet updated
    EXPECT_EQ(selected(h, 1), "IDCODE");
    // Exit2-IR, then Update-IR: still the old instruction until TCK falls.
    ASSERT_EQ(ZelJtag_target_setPin(h, 1, 1), 0u);
    ASSERT_EQ(ZelJtag_target_pulsePin(h, 0, 1), 0u);
    ASSERT_EQ(ZelJtag_target_setPin(h, 0, 1), 0u);
    EXPECT_EQ(s.state(), "Update-IR");
    EXPECT_EQ(selected(h, 1), "IDCODE");
    ASSERT_EQ(ZelJtag_target_setPin(h, 0, 0), 0u);
    EXPECT_EQ(selected(h, 1), "BYPASS");
    s.navigate(TLR); // reset selects IDCODE again
    EXPECT_EQ(selected(h, 1), "IDCODE");
}

TEST(Hardware, ShiftMode1ContinuesWithoutANewCapture) {
    Session s(DEMO_BOARD);
    s.navigate(TLR);
    EXPECT_EQ(s.dr(16, 0, PAUSE_DR), 0x0A25u);
    EXPECT_EQ(s.dr(16, 0, PAUSE_DR, 1), 0x14C4u); // the rest of device 0's IDCODE
    EXPECT_EQ(s.dr(16, 0, RTI, 0), 0x0A25u);      // mode 0 captures again
    EXPECT_EQ(s.ir(3, 0x7, PAUSE_IR), 0b001u);
    EXPECT_EQ(s.ir(15, 0x7FFF, RTI, 1), 0b000000010000010u);
}

TEST(Hardware, DeviceShiftsReturnTheAddressedDevicesBits) {
    for (const DemoDevice &d : DEMO) {
        Session s(DEMO_BOARD);
        EXPECT_EQ(s.deviceIr(d.index, d.irLength, d.idcodeOp), 1u) << "IR capture ...01 of device " << d.index;
        EXPECT_EQ(s.deviceDr(d.index, 32, 0), d.idcode);
        // Every other device went to BYPASS: the chain's DR is 32 + 2 bits.
        const uint64_t marker = 0x2AAAAAAAAull;
        EXPECT_EQ(s.dr(64, marker) >> 34, marker & ((1ull << 30) - 1u)) << "device " << d.index;
    }
}

TEST(Hardware, SampleReadsThePinsAndGivesBackWhatWasPreloaded) {
    // Output and control cells capture their update latch; input cells
    // their pins, which nothing drives under SAMPLE: 1 (undriven or pulled
    // up) but PA(6) of device 2, on BUS2, which is pulled down.
    struct Row {
        const DemoDevice &d;
        uint64_t inputs, levels;
    };
    for (const Row &r : {Row{DEMO[0], 0xF809, 0xF809}, Row{DEMO[2], 0x924924, 0x824924}}) {
        const DemoDevice &d = r.d;
        Session s(DEMO_BOARD);
        s.deviceIr(d.index, d.irLength, d.sampleOp);
        const uint64_t pattern = 0x5A3C96E1F00Dull & ((1ull << d.boundary) - 1u);
        EXPECT_EQ(s.deviceDr(d.index, d.boundary, pattern), r.levels) << "nothing updated yet";
        EXPECT_EQ(s.deviceDr(d.index, d.boundary, 0), (pattern & ~r.inputs) | r.levels) << "device " << d.index;
        EXPECT_EQ(s.deviceDr(d.index, d.boundary, 0), r.levels);
    }
}

TEST(Hardware, HighzClampAndUnknownOpcodesSelectBypass) {
    for (const DemoDevice &d : DEMO)
        for (uint64_t op : {d.highzOp, d.clampOp, uint64_t{0b0111}}) {
            Session s(DEMO_BOARD);
            s.deviceIr(d.index, d.irLength, op);
            EXPECT_EQ(s.dr(8, 0xFF), 0xF8u) << "device " << d.index << " opcode " << op; // three BYPASS bits
        }
}

// The device option's quirks, which some real TAPs have.
TEST(Hardware, DeviceQuirksChangeWhatIsCaptured) {
    {
        Session s({"device=0x00000003:5:capture=10100"});
        EXPECT_EQ(s.ir(5, 0x1F), 0b10100u);
        EXPECT_EQ(s.ir(5, 0x1F), 0b10100u);
    }
    {
        // capture=hold: the IR shifts out what it holds; reset leaves 00001.
        Session s({"device=0xDEADBEEF:5:capture=hold"});
        s.navigate(TLR);
        EXPECT_EQ(s.ir(5, 0b10110), 0b00001u);
        EXPECT_EQ(s.ir(5, 0b11111), 0b10110u);
        EXPECT_EQ(s.ir(5, 0b11111), 0b11111u);
        s.navigate(TLR);
        EXPECT_EQ(s.ir(5, 0b11111), 0b00001u);
    }
    {
        // bypass=sticky on device 0 (the bit nearest TDO) only.
        Session s({"device=none:3:bypass=sticky", "device=none:3"});
        s.ir(6, 0x3F);
        s.dr(2, 0b00);
        EXPECT_EQ(s.dr(2, 0b11), 0b00u);
        EXPECT_EQ(s.dr(2, 0b00), 0b01u); // device 0 captured the 1 updated into it
        EXPECT_EQ(s.dr(2, 0b10), 0b00u); // device 1's BYPASS captures 0 whatever it was given
        EXPECT_EQ(s.dr(2, 0b00), 0b00u);
    }
}
