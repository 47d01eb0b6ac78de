#include "util/TapState.h"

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

} // namespace

const char *stateName(TapState state) { return row(state).name; }

bool isStable(TapState state) { return row(state).stable; }

bool holdTms(TapState stable) { return stable == TapState::TestLogicReset; }

bool isStateCode(uint32_t code) { return code < TAP_STATE_COUNT; }

} // namespace zel::jtag
