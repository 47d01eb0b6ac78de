/*
 * The IEEE 1149.1 TAP controller: its 16 states, the transition on each TCK
 * rising edge, and the shortest TMS sequences between states. Used by the
 * simulated devices and by the host side that tracks them alike.
 */
#ifndef ZEL_JTAG_TAPSTATE_H
#define ZEL_JTAG_TAPSTATE_H

#include <array>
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

namespace detail {
using PathTable = std::array<std::array<TmsPath, TAP_STATE_COUNT>, TAP_STATE_COUNT>;

// Breadth-first search from every state over NEXT; TMS 0 is tried first, so
// of two equally short paths the one staying low longer wins. Worked out
// when compiling: every scan looks up its walks here.
constexpr PathTable buildPaths() {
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
                const int t = static_cast<int>(NEXT[s][tms]);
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

inline constexpr PathTable PATHS = buildPaths();
} // namespace detail

/* The shortest TMS sequence from one state to another (length 0 when they
 * are the same), derived from nextState. */
inline TmsPath tmsPath(TapState from, TapState to) {
    return detail::PATHS[static_cast<int>(from) & 15][static_cast<int>(to) & 15];
}

} // namespace zel::jtag

#endif
