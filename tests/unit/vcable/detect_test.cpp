/* Chain detection from the chain alone, from known IDCODEs, and on faults. */
#include <gtest/gtest.h>

#include <cstring>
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
    const struct {
        const char *bits; // first out first
        std::size_t count;
        std::vector<int> fixed, lengths; // no lengths: refused
        std::vector<std::size_t> offCapture;
    } cases[] = {
        {"1000100000", 2, {}, {4, 6}, {}},
        // Capture bits beyond the ...01 may be 1: "1011" is one 4-bit IR or
        // two 2-bit IRs; the count decides.
        {"10111000", 1, {}, {8}, {}},
        {"1010", 2, {}, {2, 2}, {}},
        {"10101000", 2, {}, {}, {}},      // 2+6 or 4+4
        {"10101000", 2, {4, 0}, {4, 4}, {}}, // known length
        // No split conforms: the one with the fewest that do not, when alone.
        {"1100", 1, {}, {4}, {0}},
        {"11110000", 2, {}, {3, 5}, {0}},
        {"1000001111", 2, {}, {}, {}}, // device 1 may start anywhere from bit 2 on
        {"1000001111", 2, {6, 0}, {6, 4}, {1}},
        {"0000", 2, {}, {2, 2}, {0, 1}}, // the lengths leave no choice
        {"10", 2, {}, {}, {}},           // too short for two
    };
    for (const auto &c : cases) {
        BitString b(std::strlen(c.bits));
        for (std::size_t i = 0; i < b.size(); ++i) b.set(i, c.bits[i] == '1');
        SCOPED_TRACE(c.bits);
        if (c.lengths.empty()) {
            EXPECT_THROW(zel::jtag::splitIrCapture(b, c.count, c.fixed), zel::jtag::ChainError);
            continue;
        }
        const zel::jtag::IrSplit split = zel::jtag::splitIrCapture(b, c.count, c.fixed);
        EXPECT_EQ(split.lengths, c.lengths);
        EXPECT_EQ(split.offCapture, c.offCapture);
    }
    // A long capture is cut short in the message.
    try {
        zel::jtag::splitIrCapture(BitString(200), 2, {});
        ADD_FAILURE() << "200 bits split into two registers";
    } catch (const zel::jtag::ChainError &e) {
        EXPECT_EQ(std::string(e.what()), "IR capture bits " + std::string(128, '0') +
                                             "... (200 bits) (first out first): 200 bits, which no instruction "
                                             "registers of 2 devices fill");
    }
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

namespace {

// A RISC-V debug TAP: Capture-IR loads nothing, BYPASS captures the bit
// last updated into it.
const std::string DTM = "device=0xDEADBEEF:5:capture=hold:bypass=sticky";

std::vector<std::string> warnings(uint32_t handle) {
    std::vector<std::string> w;
    for (const Message &m : messages())
        if (m.handle == handle && m.type == ZEL_MSG_WARNING) w.push_back(m.text);
    return w;
}

struct QuirkCase {
    const char *name;
    std::vector<std::string> options;
    uint32_t algorithm;
    std::vector<Expected> devices;
    std::vector<std::string> warnings; // each named device's quirk, in order
};

const std::string STICKY = "its BYPASS register captures the bit last updated into it, not 0";

const std::vector<QuirkCase> QUIRKS = {
    {"a RISC-V debug TAP alone", {DTM}, 0, {{"0xDEADBEEF", 5}}, {"device 0 (0xDEADBEEF): " + STICKY}},
    {"a debug TAP and a sticky device without IDCODE among standard ones",
     {"device=0x14C40A25:4", DTM, "device=none:3:bypass=sticky", "device=0x38180A25:8"},
     0,
     {{"0x14C40A25", 4}, {"0xDEADBEEF", 5}, {"0x00000000", 3}, {"0x38180A25", 8}},
     {"device 1 (0xDEADBEEF): " + STICKY, "device 2 (no IDCODE): " + STICKY}},
    {"one device whose IR captures 000000",
     {"device=0x10000001:6:capture=000000"},
     0,
     {{"0x10000001", 6}},
     {"device 0 (0x10000001): its IR captures 000000, not ...01; IR length 6 inferred from the chain"}},
    {"a device capturing 1111 before a standard one",
     {"device=0x14C40A25:4:capture=1111", "device=0x10000001:6"},
     0,
     {{"0x14C40A25", 4}, {"0x10000001", 6}},
     {"device 0 (0x14C40A25): its IR captures 1111, not ...01; IR length 4 inferred from the chain"}},
    {"a quirky device whose length only the database knows",
     {"device=0x10000001:6", "device=0x14C40A25:4:capture=0110"},
     1,
     {{"0x10000001", 6}, {"0x14C40A25", 4}},
     {"device 1 (VB_CTRL4, 0x14C40A25): its IR captures 0110, not ...01; IR length 4 from the device database"}},
};

} // namespace

TEST(Detect, QuirkyTapsAreFoundWithAWarningNamingDeviceAndQuirk) {
    for (const QuirkCase &c : QUIRKS) {
        Session s(c.options);
        // What a script's scans leave behind: every IR in BYPASS, a 1
        // updated into every BYPASS register, then a reset.
        s.ir(64, ~0ull);
        s.dr(64, ~0ull);
        s.navigate(TLR);
        forget(s);
        messages().clear();
        ASSERT_EQ(ZelJtag_tap_autodetectChain(s.handle(), c.algorithm), 0u) << c.name << ": " << lastError(s.handle());
        ASSERT_EQ(s.deviceCount(), c.devices.size()) << c.name;
        for (uint32_t k = 0; k < c.devices.size(); ++k) {
            EXPECT_EQ(s.idcode(k), c.devices[k].idcode) << c.name << " device " << k;
            EXPECT_EQ(s.irLength(k), c.devices[k].irLength) << c.name << " device " << k;
        }
        EXPECT_EQ(warnings(s.handle()), c.warnings) << c.name;
        // The same again: detection leaves nothing that trips it.
        messages().clear();
        ASSERT_EQ(ZelJtag_tap_autodetectChain(s.handle(), c.algorithm), 0u) << c.name << ": " << lastError(s.handle());
        EXPECT_EQ(warnings(s.handle()), c.warnings) << c.name << ", detected again";
        ASSERT_EQ(ZelJtag_tap_interrogateChain(s.handle(), 0), 0u) << c.name << ": " << lastError(s.handle());
        EXPECT_EQ(s.idcode(0), c.devices[0].idcode) << c.name;
    }
}

TEST(Detect, AQuirkyDeviceWhoseLengthNothingTellsIsRefused) {
    // Device 1 captures 1111 after 100000: 6+4, 2+8, 3+7, ... all fit.
    Session s({"device=0x10000001:6", "device=0x12345679:4:capture=1111"});
    EXPECT_EQ(s.deviceCount(), 0u);
    EXPECT_EQ(ZelJtag_tap_autodetectChain(s.handle(), 0), failureStatus(ZEL_RESULT_CODE_READ_WRITE_ERROR));
    EXPECT_EQ(lastError(s.handle()),
              "IR capture bits 1000001111 (first out first) fit no chain of 2 devices whose instruction registers "
              "capture ...01, and more than one split fits when some do not: give the IR lengths or use the device "
              "database");
}

TEST(Detect, ABoardOf256DevicesIsFoundWholeAtOpenAndByAutodetect) {
    const struct {
        const char *name;
        std::string (*device)(uint32_t k);
    } boards[] = {
        {"2-bit IRs without IDCODE", [](uint32_t) { return std::string("device=none:2"); }},
        {"32-bit IRs with IDCODEs",
         [](uint32_t k) { return "device=" + zel::jtag::idcodeText(0x10000A25u + (k << 12)) + ":32"; }},
        {"every length, some quirky",
         [](uint32_t k) {
             return (k % 3 ? "device=none:" : "device=" + zel::jtag::idcodeText(0x20000A25u + (k << 12)) + ":") +
                    std::to_string(2 + k % 31) + (k % 7 ? "" : ":bypass=sticky");
         }},
    };
    for (const auto &b : boards) {
        std::vector<std::string> options;
        for (uint32_t k = 0; k < zel::jtag::MAX_CHAIN_DEVICES; ++k) options.push_back(b.device(k));
        Session s(options);
        ASSERT_EQ(s.deviceCount(), 256u) << b.name << ": " << lastError(s.handle());
        forget(s);
        ASSERT_EQ(ZelJtag_tap_autodetectChain(s.handle(), 0), 0u) << b.name << ": " << lastError(s.handle());
        ASSERT_EQ(s.deviceCount(), 256u) << b.name;
        for (uint32_t k : {0u, 1u, 100u, 255u}) {
            const std::string option = b.device(k);
            const std::size_t colon = option.find(':');
            EXPECT_EQ(s.irLength(k), std::stoul(option.substr(colon + 1))) << b.name << " device " << k;
            const std::string id = option.substr(7, colon - 7);
            EXPECT_EQ(s.idcode(k), id == "none" ? "0x00000000" : id) << b.name << " device " << k;
        }
    }
}

TEST(Detect, ABoardHoldsAtMost256Devices) {
    const std::vector<std::string> options(zel::jtag::MAX_CHAIN_DEVICES + 1, "device=none:2");
    Session s;
    EXPECT_EQ(s.open(options), failureStatus(ZEL_RESULT_CODE_INVALID_ARGUMENTS));
    EXPECT_EQ(lastError(s.handle()), "target option 'device=none:2': a board holds at most 256 devices");
}
