/*
 * The IEEE 1149.1 TAP controller: its 16 states, the transition on each TCK
 * rising edge, and the shortest TMS sequences between states. Used by the
 * simulated devices and by the host side that tracks them alike.
 */
#ifndef ZEL_JTAG_TAPSTATE_H
#define ZEL_JTAG_TAPSTATE_H

#include <cstdint>

namespace zel::jtag {

/* The state codes of the library interface. */
enum class TapState : uint8_t {
    TestLogicReset = 0,
    RunTestIdle = 1,
    SelectDR = 2,
    CaptureDR = 3,
    ShiftDR = 4,
    Exit1DR = 5,
    PauseDR = 6,
    Exit2DR = 7,
    UpdateDR = 8,
    SelectIR = 9,
    CaptureIR = 10,
    ShiftIR = 11,
    Exit1IR = 12,
    PauseIR = 13,
    Exit2IR = 14,
    UpdateIR = 15,
};

constexpr int TAP_STATE_COUNT = 16;

namespace detail {
using S = TapState;
// IEEE 1149.1 figure 6-1, in state-code order: the state after a TCK rising
// edge with TMS 0 and with TMS 1.
inline constexpr TapState NEXT[TAP_STATE_COUNT][2] = {
    {S::RunTestIdle, S::TestLogicReset}, {S::RunTestIdle, S::SelectDR}, {S::CaptureDR, S::SelectIR},
    {S::ShiftDR, S::Exit1DR},            {S::ShiftDR, S::Exit1DR},      {S::PauseDR, S::UpdateDR},
    {S::PauseDR, S::Exit2DR},            {S::ShiftDR, S::UpdateDR},     {S::RunTestIdle, S::SelectDR},
    {S::CaptureIR, S::TestLogicReset},   {S::ShiftIR, S::Exit1IR},      {S::ShiftIR, S::Exit1IR},
    {S::PauseIR, S::UpdateIR},           {S::PauseIR, S::Exit2IR},      {S::ShiftIR, S::UpdateIR},
    {S::RunTestIdle, S::SelectDR},
};
} // namespace detail

/* The state after one TCK rising edge with this TMS level. Inline: the
 * simulated devices step it on every edge. */
inline TapState nextState(TapState state, bool tms) { return detail::NEXT[static_cast<int>(state) & 15][tms ? 1 : 0]; }

/* The state's name as IEEE 1149.1 writes it, e.g. "Run-Test/Idle". */
const char *stateName(TapState state);

/* Test-Logic-Reset, Run-Test/Idle, Shift-DR, Pause-DR, Shift-IR, Pause-IR:
 * the states the controller can stay in while TCK runs. */
bool isStable(TapState state);

/* The TMS level that keeps a stable state where it is (1 only in
 * Test-Logic-Reset). */
bool holdTms(TapState stable);

/* True for the codes 0 to 15. */
bool isStateCode(uint32_t code);

/* A TMS sequence: bit i is the TMS level of the i-th TCK. */
struct TmsPath {
    uint32_t bits = 0;
    int length = 0;
};

/* The shortest TMS sequence from one state to another (length 0 when they
 * are the same), derived from nextState. */
TmsPath tmsPath(TapState from, TapState to);

} // namespace zel::jtag

#endif
