#include "util/TapState.h"

#include <array>

namespace zel::jtag {

namespace {

using S = TapState;

struct StateRow {
    const char *name;
    TapState onTms0;
    TapState onTms1;
    bool stable;
};

// IEEE 1149.1 figure 6-1, in state-code order.
constexpr StateRow STATES[TAP_STATE_COUNT] = {
    {"Test-Logic-Reset", S::RunTestIdle, S::TestLogicReset, true},
    {"Run-Test/Idle", S::RunTestIdle, S::SelectDR, true},
    {"Select-DR-Scan", S::CaptureDR, S::SelectIR, false},
    {"Capture-DR", S::ShiftDR, S::Exit1DR, false},
    {"Shift-DR", S::ShiftDR, S::Exit1DR, true},
    {"Exit1-DR", S::PauseDR, S::UpdateDR, false},
    {"Pause-DR", S::PauseDR, S::Exit2DR, true},
    {"Exit2-DR", S::ShiftDR, S::UpdateDR, false},
    {"Update-DR", S::RunTestIdle, S::SelectDR, false},
    {"Select-IR-Scan", S::CaptureIR, S::TestLogicReset, false},
    {"Capture-IR", S::ShiftIR, S::Exit1IR, false},
    {"Shift-IR", S::ShiftIR, S::Exit1IR, true},
    {"Exit1-IR", S::PauseIR, S::UpdateIR, false},
    {"Pause-IR", S::PauseIR, S::Exit2IR, true},
    {"Exit2-IR", S::ShiftIR, S::UpdateIR, false},
    {"Update-IR", S::RunTestIdle, S::SelectDR, false},
};

const StateRow &row(TapState state) { return STATES[static_cast<int>(state) & 15]; }

using PathTable = std::array<std::array<TmsPath, TAP_STATE_COUNT>, TAP_STATE_COUNT>;

// Breadth-first search from every state over nextState; TMS 0 is tried
// first, so of two equally short paths the one staying low longer wins.
PathTable buildPaths() {
    PathTable table{};
    for (int from = 0; from < TAP_STATE_COUNT; ++from) {
        std::array<bool, TAP_STATE_COUNT> seen{};
        std::array<int, TAP_STATE_COUNT> queue{};
        int head = 0, tail = 0;
        seen[from] = true;
        queue[tail++] = from;
        while (head < tail) {
            const int s = queue[head++];
            for (int tms = 0; tms < 2; ++tms) {
                const int t = static_cast<int>(nextState(static_cast<TapState>(s), tms != 0));
                if (seen[t]) continue;
                seen[t] = true;
                TmsPath path = table[from][s];
                path.bits |= static_cast<uint32_t>(tms) << path.length;
                ++path.length;
                table[from][t] = path;
                queue[tail++] = t;
            }
        }
    }
    return table;
}

} // namespace

TapState nextState(TapState state, bool tms) { return tms ? row(state).onTms1 : row(state).onTms0; }

const char *stateName(TapState state) { return row(state).name; }

bool isStable(TapState state) { return row(state).stable; }

bool holdTms(TapState stable) { return stable == TapState::TestLogicReset; }

bool isStateCode(uint32_t code) { return code < TAP_STATE_COUNT; }

TmsPath tmsPath(TapState from, TapState to) {
    static const PathTable table = buildPaths();
    return table[static_cast<int>(from) & 15][static_cast<int>(to) & 15];
}

} // namespace zel::jtag
