/* Chain detection from the chain alone, from known IDCODEs, and on faults. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Harness.h"
#include "api/State.h"
#include "cable/Virtual.h"
#include "sim/Board.h"
#include "util/Bits.h"
#include "host/Detect.h"

using namespace zeltest;

namespace {

struct Expected {
    std::string idcode;
    uint32_t irLength;
};

struct ChainCase {
    const char *name;
    std::vector<std::string> options;
    std::vector<Expected> devices;
};

const std::vector<ChainCase> CHAINS = {
    {"one device", {"device=0x10000001:5"}, {{"0x10000001", 5}}},
    {"demo board", {}, {{"0x14C40A25", 4}, {"0x26F60A25", 6}, {"0x38180A25", 8}}},
    {"eight mixed, some without IDCODE",
     {"device=0x0000A001:2", "device=none:7", "device=0x0BADC0DF:32", "device=none:2", "device=0x12345679:3",
      "device=0x00000FFD:9", "device=none:4", "device=0xFEDCBA99:16"},
     {{"0x0000A001", 2},
      {"0x00000000", 7},
      {"0x0BADC0DF", 32},
      {"0x00000000", 2},
      {"0x12345679", 3},
      {"0x00000FFD", 9},
      {"0x00000000", 4},
      {"0xFEDCBA99", 16}}},
};

void forget(Session &s) {
    ASSERT_EQ(ZelJtag_tap_setDeviceCount(s.handle(), 0), 0u);
    ASSERT_EQ(s.deviceCount(), 0u);
}

} // namespace

TEST(Detect, Algorithm0FindsCountIrLengthsAndIdcodes) {
    for (const ChainCase &c : CHAINS) {
        Session s(c.options);
        forget(s);
        ASSERT_EQ(ZelJtag_tap_autodetectChain(s.handle(), 0), 0u) << c.name << ": " << lastError(s.handle());
        ASSERT_EQ(s.deviceCount(), c.devices.size()) << c.name;
        for (uint32_t k = 0; k < c.devices.size(); ++k) {
            EXPECT_EQ(s.idcode(k), c.devices[k].idcode) << c.name << " device " << k;
            EXPECT_EQ(s.irLength(k), c.devices[k].irLength) << c.name << " device " << k;
            char bypass[33];
            ASSERT_EQ(ZelJtag_tap_getBypassCmd(s.handle(), k, bypass, sizeof bypass), 0u);
            EXPECT_EQ(std::string(bypass), std::string(c.devices[k].irLength, '1'));
        }
        EXPECT_EQ(s.state(), "Run-Test/Idle") << c.name;
    }
}

TEST(Detect, TheChainIsDetectedAtOpen) {
    Session s({"device=none:3", "device=0x00000011:5"});
    EXPECT_EQ(s.deviceCount(), 2u);
    EXPECT_EQ(s.irLength(1), 5u);
}

TEST(Detect, Algorithm1TakesKnownDevicesFromTheDatabase) {
    Session s(DEMO_BOARD);
    forget(s);
    ASSERT_EQ(ZelJtag_tap_autodetectChain(s.handle(), 1), 0u) << lastError(s.handle());
    ZelJtag_TargetInfo info;
    ASSERT_EQ(ZelJtag_target_getInfo(s.handle(), &info), 0u);
    EXPECT_EQ(std::string(info.text5),
              "0: VB_CTRL4 0x14C40A25 IR 4, 1: VB_FPGA6 0x26F60A25 IR 6, 2: VB_IO8 0x38180A25 IR 8");
}

TEST(Detect, InterrogateRereadsTheConfiguredChain) {
    Session s(DEMO_BOARD);
    ASSERT_EQ(ZelJtag_tap_setDeviceIdcode(s.handle(), 1, "0x00000001"), 0u);
    ASSERT_EQ(ZelJtag_tap_interrogateChain(s.handle(), 0), 0u) << lastError(s.handle());
    EXPECT_EQ(s.idcode(1), "0x26F60A25");
    // A configured count the chain does not hold cannot be read.
    ASSERT_EQ(ZelJtag_tap_setDeviceCount(s.handle(), 2), 0u);
    EXPECT_EQ(ZelJtag_tap_interrogateChain(s.handle(), 0), failureStatus(ZEL_RESULT_CODE_READ_WRITE_ERROR));
    EXPECT_NE(lastError(s.handle()).find("96 bits"), std::string::npos) << lastError(s.handle());
}

TEST(Detect, StuckTdoFailsWithCode7AndKeepsTheConfiguration) {
    for (bool level : {false, true}) {
        Session s(DEMO_BOARD);
        zel::api::boardOf(s.handle())->setTdoStuck(level);
        EXPECT_EQ(ZelJtag_tap_autodetectChain(s.handle(), 0), failureStatus(ZEL_RESULT_CODE_READ_WRITE_ERROR));
        EXPECT_EQ(lastError(s.handle()), std::string("no chain found: TDO stays at ") + (level ? "1" : "0") +
                                             " through the instruction register scan");
        EXPECT_EQ(ZelJtag_tap_interrogateChain(s.handle(), 0), failureStatus(ZEL_RESULT_CODE_READ_WRITE_ERROR));
        EXPECT_EQ(s.deviceCount(), 3u);
        EXPECT_EQ(s.idcode(2), "0x38180A25");
    }
}

TEST(Detect, IrCaptureSplits) {
    using zel::jtag::BitString;
    auto bits = [](const std::string &firstOutFirst) {
        BitString b(firstOutFirst.size());
        for (std::size_t i = 0; i < firstOutFirst.size(); ++i) b.set(i, firstOutFirst[i] == '1');
        return b;
    };
    EXPECT_EQ(zel::jtag::splitIrCapture(bits("1000100000"), 2, {}), (std::vector<int>{4, 6}));
    // Capture bits beyond the ...01 may be 1: "1011" is one 4-bit IR or two
    // 2-bit IRs; the count decides.
    EXPECT_EQ(zel::jtag::splitIrCapture(bits("10111000"), 1, {}), (std::vector<int>{8}));
    EXPECT_EQ(zel::jtag::splitIrCapture(bits("1010"), 2, {}), (std::vector<int>{2, 2}));
    EXPECT_THROW(zel::jtag::splitIrCapture(bits("10101000"), 2, {}), zel::jtag::ChainError);     // 2+6 or 4+4
    EXPECT_EQ(zel::jtag::splitIrCapture(bits("10101000"), 2, {4, 0}), (std::vector<int>{4, 4})); // known length
    EXPECT_THROW(zel::jtag::splitIrCapture(bits("1100"), 1, {}), zel::jtag::ChainError);         // no ...01
}

TEST(Detect, AnAmbiguousChainIsRefusedUnlessKnownLengthsDecide) {
    // Captures 0101 and 0001 read 1010 1000: 2+6 or 4+4 bits.
    zel::jtag::DeviceModel a = zel::jtag::plainDevice(0x3, 4), b = zel::jtag::plainDevice(0x5, 4);
    a.irCapture = "0101";
    zel::cable::VirtualCable board({a, b}, true, 1000);
    zel::jtag::TapDriver tap(board);
    try {
        zel::jtag::detectChain(tap);
        FAIL() << "an ambiguous chain was accepted";
    } catch (const zel::jtag::ChainError &e) {
        EXPECT_NE(std::string(e.what()).find("more than one way"), std::string::npos) << e.what();
    }
    // With the IR length of the first device known, the split is unique.
    const zel::jtag::Chain chain =
        zel::jtag::detectChain(tap, [](uint32_t id) -> std::optional<zel::jtag::KnownDevice> {
            if (id == 0x3) return zel::jtag::KnownDevice{4, "1111", "A"};
            return std::nullopt;
        });
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[1].irLength, 4);
}
