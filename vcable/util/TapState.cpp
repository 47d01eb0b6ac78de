#include "util/TapState.h"

#include <array>

namespace zel::jtag {

namespace {

struct StateRow {
    const char *name;
    bool stable;
};

// In state-code order; the transitions are detail::NEXT.
constexpr StateRow STATES[TAP_STATE_COUNT] = {
    {"Test-Logic-Reset", true}, {"Run-Test/Idle", true}, {"Select-DR-Scan", false}, {"Capture-DR", false},
    {"Shift-DR", true},         {"Exit1-DR", false},     {"Pause-DR", true},        {"Exit2-DR", false},
    {"Update-DR", false},       {"Select-IR-Scan", false}, {"Capture-IR", false},   {"Shift-IR", true},
    {"Exit1-IR", false},        {"Pause-IR", true},      {"Exit2-IR", false},       {"Update-IR", false},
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

const char *stateName(TapState state) { return row(state).name; }

bool isStable(TapState state) { return row(state).stable; }

bool holdTms(TapState stable) { return stable == TapState::TestLogicReset; }

bool isStateCode(uint32_t code) { return code < TAP_STATE_COUNT; }

TmsPath tmsPath(TapState from, TapState to) {
    static const PathTable table = buildPaths();
    return table[static_cast<int>(from) & 15][static_cast<int>(to) & 15];
}

} // namespace zel::jtag
