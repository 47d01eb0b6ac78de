/* The TAP controller against IEEE 1149.1 figure 6-1. */
#include <gtest/gtest.h>

#include <string>

#include "util/TapState.h"

using namespace zel::jtag;

namespace {

struct Transition {
    const char *state;
    const char *onTms0;
    const char *onTms1;
};

// State codes 0..15 in order, written from the standard's diagram.
const Transition DIAGRAM[16] = {
    {"Test-Logic-Reset", "Run-Test/Idle", "Test-Logic-Reset"},
    {"Run-Test/Idle", "Run-Test/Idle", "Select-DR-Scan"},
    {"Select-DR-Scan", "Capture-DR", "Select-IR-Scan"},
    {"Capture-DR", "Shift-DR", "Exit1-DR"},
    {"Shift-DR", "Shift-DR", "Exit1-DR"},
    {"Exit1-DR", "Pause-DR", "Update-DR"},
    {"Pause-DR", "Pause-DR", "Exit2-DR"},
    {"Exit2-DR", "Shift-DR", "Update-DR"},
    {"Update-DR", "Run-Test/Idle", "Select-DR-Scan"},
    {"Select-IR-Scan", "Capture-IR", "Test-Logic-Reset"},
    {"Capture-IR", "Shift-IR", "Exit1-IR"},
    {"Shift-IR", "Shift-IR", "Exit1-IR"},
    {"Exit1-IR", "Pause-IR", "Update-IR"},
    {"Pause-IR", "Pause-IR", "Exit2-IR"},
    {"Exit2-IR", "Shift-IR", "Update-IR"},
    {"Update-IR", "Run-Test/Idle", "Select-DR-Scan"},
};

TapState code(int c) { return static_cast<TapState>(c); }

TapState walk(TapState from, TmsPath path) {
    for (int i = 0; i < path.length; ++i) from = nextState(from, (path.bits >> i) & 1u);
    return from;
}

} // namespace

TEST(TapState, EveryStateAndTmsLevelFollowsTheDiagram) {
    for (int s = 0; s < 16; ++s) {
        EXPECT_EQ(std::string(stateName(code(s))), DIAGRAM[s].state);
        EXPECT_EQ(std::string(stateName(nextState(code(s), false))), DIAGRAM[s].onTms0) << DIAGRAM[s].state;
        EXPECT_EQ(std::string(stateName(nextState(code(s), true))), DIAGRAM[s].onTms1) << DIAGRAM[s].state;
    }
}

TEST(TapState, StableStatesAreTheSixThatHoldUnderTck) {
    for (int s = 0; s < 16; ++s) {
        const bool holds = nextState(code(s), holdTms(code(s))) == code(s);
        EXPECT_EQ(isStable(code(s)), holds) << DIAGRAM[s].state;
    }
    EXPECT_TRUE(isStable(TapState::PauseIR));
    EXPECT_FALSE(isStable(TapState::Exit1DR));
    EXPECT_FALSE(isStateCode(16));
}

TEST(TapState, PathsReachTheirTargetByTheShortestSequence) {
    for (int from = 0; from < 16; ++from)
        for (int to = 0; to < 16; ++to) {
            const TmsPath path = tmsPath(code(from), code(to));
            EXPECT_EQ(walk(code(from), path), code(to)) << DIAGRAM[from].state << " -> " << DIAGRAM[to].state;
            // No shorter sequence of any TMS levels gets there.
            for (int len = 0; len < path.length; ++len)
                for (uint32_t bits = 0; bits < (1u << len); ++bits)
                    EXPECT_NE(walk(code(from), {bits, len}), code(to)) << "shorter path exists";
        }
    EXPECT_EQ(tmsPath(TapState::RunTestIdle, TapState::RunTestIdle).length, 0);
    EXPECT_EQ(tmsPath(TapState::PauseDR, TapState::ShiftDR).length, 2); // Exit2-DR, Shift-DR: no capture
}
