/* Pins drive the TAP: bit-banged scans agree with the word-wise shifts. */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Harness.h"

using namespace zeltest;

namespace {

enum Pin : uint32_t { TCK = 0, TMS = 1, TDI = 2, TDO = 3, TRST = 4, SRST = 5 };

void set(uint32_t h, uint32_t pin, uint32_t value) { ASSERT_EQ(ZelJtag_target_setPin(h, pin, value), 0u); }

uint32_t get(uint32_t h, uint32_t pin) {
    uint32_t v = 7;
    EXPECT_EQ(ZelJtag_target_getPin(h, pin, &v), 0u);
    return v;
}

void clock(uint32_t h, uint32_t tms) {
    set(h, TMS, tms);
    ASSERT_EQ(ZelJtag_target_pulsePin(h, TCK, 1), 0u);
}

// From Run-Test/Idle through Capture to Shift, n bits with TDO read before
// each rising edge, then Update and back to Run-Test/Idle.
std::vector<uint8_t> bitBang(uint32_t h, bool ir, const std::vector<uint8_t> &tdi, std::size_t n) {
    std::vector<uint8_t> tdo(tdi.size(), 0);
    clock(h, 1);
    if (ir) clock(h, 1);
    clock(h, 0);
    clock(h, 0);
    for (std::size_t i = 0; i < n; ++i) {
        set(h, TDI, (tdi[i / 8] >> (i % 8)) & 1u);
        set(h, TMS, i + 1 == n);
        if (get(h, TDO)) tdo[i / 8] = static_cast<uint8_t>(tdo[i / 8] | (1u << (i % 8)));
        set(h, TCK, 1);
        set(h, TCK, 0);
    }
    clock(h, 1);
    clock(h, 0);
    return tdo;
}

std::vector<uint8_t> shifted(uint32_t h, bool ir, const std::vector<uint8_t> &tdi, std::size_t n) {
    std::vector<uint8_t> tdo(tdi.size(), 0);
    auto fn = ir ? ZelJtag_tap_shiftChainIR : ZelJtag_tap_shiftChainDR;
    EXPECT_EQ(fn(h, 0, RTI, nullptr, static_cast<uint32_t>(n), tdi.data(), tdo.data(), nullptr, nullptr), 0u)
        << lastError(h);
    return tdo;
}

} // namespace

TEST(Pins, BitBangedScansAgreeWithWordWiseShifts) {
    std::mt19937 rng(2024);
    // SAMPLE into every device, so that the boundary registers carry data
    // from one scan to the next, then DR scans longer than the chain.
    struct Step {
        bool ir;
        std::size_t bits;
    };
    const std::vector<Step> steps = {{true, 18}, {false, 300}, {false, 113}, {false, 1000}, {true, 18}, {false, 77}};
    std::vector<std::vector<uint8_t>> inputs;
    for (const Step &st : steps) {
        std::vector<uint8_t> in((st.bits + 7) / 8);
        for (auto &b : in) b = static_cast<uint8_t>(rng());
        if (st.ir) in = bitsOf(0b00000010'000001'0001, st.bits);
        in.resize((st.bits + 7) / 8);
        inputs.push_back(in);
    }
    std::vector<std::vector<uint8_t>> viaPins, viaShifts;
    {
        Session s(DEMO_BOARD);
        for (std::size_t i = 0; i < steps.size(); ++i)
            viaPins.push_back(bitBang(s.handle(), steps[i].ir, inputs[i], steps[i].bits));
        EXPECT_EQ(s.state(), "Run-Test/Idle");
    }
    {
        Session s(DEMO_BOARD);
        for (std::size_t i = 0; i < steps.size(); ++i)
            viaShifts.push_back(shifted(s.handle(), steps[i].ir, inputs[i], steps[i].bits));
    }
    for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(viaPins[i], viaShifts[i]) << "step " << i;
    EXPECT_NE(viaShifts[2], std::vector<uint8_t>(viaShifts[2].size(), 0)) << "boundary data came back";
}

TEST(Pins, TmsAndTckMoveTheTapAndCountCycles) {
    Session s(DEMO_BOARD);
    const uint32_t h = s.handle();
    char count[32];
    uint32_t length = sizeof count;
    ASSERT_EQ(ZelJtag_target_getOption(h, "tck_count", count, &length), 0u);
    const long before = std::stol(count);
    set(h, TMS, 1);
    ASSERT_EQ(ZelJtag_target_pulsePin(h, TCK, 2), 0u); // Select-DR-Scan, Select-IR-Scan
    EXPECT_EQ(s.state(), "Select-IR-Scan");
    set(h, TMS, 0);
    set(h, TCK, 1); // one rising edge: Capture-IR
    EXPECT_EQ(s.state(), "Capture-IR");
    ASSERT_EQ(ZelJtag_target_pulsePin(h, TCK, 3), 0u); // high at the start: fall, rise, ... ends high
    EXPECT_EQ(get(h, TCK), 1u);
    EXPECT_EQ(s.state(), "Shift-IR");
    length = sizeof count;
    ASSERT_EQ(ZelJtag_target_getOption(h, "tck_count", count, &length), 0u);
    EXPECT_EQ(std::stol(count) - before, 6);
}

TEST(Pins, TrstResetsAndSrstLeavesTheTapAlone) {
    Session s(DEMO_BOARD);
    const uint32_t h = s.handle();
    s.navigate(PAUSE_DR);
    set(h, SRST, 0);
    set(h, SRST, 1);
    EXPECT_EQ(s.state(), "Pause-DR");
    set(h, TRST, 0);
    EXPECT_EQ(s.state(), "Test-Logic-Reset");
    set(h, TMS, 0);
    ASSERT_EQ(ZelJtag_target_pulsePin(h, TCK, 4), 0u); // held in reset while TRST is low
    EXPECT_EQ(s.state(), "Test-Logic-Reset");
    EXPECT_EQ(ZelJtag_tap_navigate(h, RTI, 0, 0), failureStatus(ZEL_RESULT_CODE_INVALID_ARGUMENTS));
    EXPECT_NE(lastError(h).find("TRST"), std::string::npos);
    set(h, TRST, 1);
    s.navigate(SHIFT_DR);
    EXPECT_EQ(get(h, TDO), 1u); // bit 0 of device 0's IDCODE, selected by the reset
    ASSERT_EQ(ZelJtag_target_pulsePin(h, TRST, 1), 0u);
    EXPECT_EQ(s.state(), "Test-Logic-Reset");
}
