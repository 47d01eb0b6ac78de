/*
 * The simulated board: a scan chain of simulated devices, driven through
 * its wires (the in-process cable and the servers drive it). Device 0 is
 * nearest TDO: TDI -> device N-1 -> ... -> device 0 -> TDO. Every device
 * steps its own TAP controller on each TCK edge; while all of them sit in
 * Shift-IR or Shift-DR, long runs move through the registers a word at a
 * time instead of an edge at a time, with the same result.
 *
 * The devices' pins meet on the nets of a Wiring; the levels are worked
 * out when a boundary register captures, from what every device drives.
 *
 * Time is virtual: TCK cycles and waits advance a clock, nothing sleeps.
 */
#ifndef ZEL_SIM_BOARD_H
#define ZEL_SIM_BOARD_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/Device.h"
#include "sim/Trace.h"
#include "sim/Wiring.h"
#include "util/Pin.h"

namespace zel::sim {

class Board {
public:
    /* Throws std::invalid_argument when a model cannot be simulated or the
     * list is empty or longer than MAX_CHAIN_DEVICES. */
    Board(const std::vector<jtag::DeviceModel> &models, bool powered, uint32_t kHz, sim::Wiring wiring = {});
    /* Ends the trace at the present time. */
    ~Board();
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    /* TCK cycles as the cable interface gives them (cable/Cable.h): each
     * drives TMS and TDI with TCK low, samples TDO, raises TCK and lowers it
     * again. clock takes both vectors and gives TDO (tdo may be null). */
    void clock(const uint8_t *tms, const uint8_t *tdi, uint8_t *tdo, std::size_t n);
    void clockTms(const uint8_t *tms, std::size_t n, bool tdi);
    void clockRepeat(bool tms, bool tdi, uint64_t n);
    void shift(const uint8_t *tdi, uint8_t *tdo, std::size_t n, bool lastTms);
    /* clockTms(into, intoLength, tdiLevel), shift(tdi, tdo, n, true) and
     * clockTms(out, outLength, last TDI bit) as one step per device, where
     * the walks only capture and update (cable/Cable.h, shortScan). False,
     * with nothing done but a pending falling edge, where that is not so
     * (traced, unpowered, in reset, TDO stuck, a break armed, other walks):
     * the caller makes the three calls. */
    bool shortScan(const uint8_t *into, std::size_t intoLength, const uint8_t *tdi, uint8_t *tdo, std::size_t n,
                   const uint8_t *out, std::size_t outLength, bool tdiLevel);
    /* A rising edge on Tck clocks the devices with the current TMS and TDI;
     * TRST low holds them in reset. Tdo cannot be set (invalid_argument). */
    void setPin(Pin pin, bool level);
    bool getPin(Pin pin);
    /* Advances the virtual clock. */
    void wait(uint64_t microseconds);
    void setFrequency(uint32_t kHz);
    bool powered() const { return powered_; }

    const std::vector<jtag::Device> &devices() const { return devices_; }
    /* Virtual time since the board was built, in picoseconds. */
    uint64_t timePs() const { return timePs_; }
    /* Rising TCK edges since the board was built. */
    uint64_t tckCount() const { return tckCount_; }

    /* A board fault for tests of the error paths: TDO stuck at a level
     * (nullopt: a sound TDO line). */
    void setTdoStuck(std::optional<bool> level) { tdoStuck_ = level; }
    /* A board that breaks, as one that loses power mid-scan: after that
     * many more TCK cycles every cycle throws std::runtime_error (-1: never).
     * May be called from another thread than the one driving the board. */
    void breakAfter(int64_t cycles) { budget_.store(cycles, std::memory_order_relaxed); }

    /* From now on every wire and TAP state goes to the trace, starting with
     * their present levels; null ends tracing. */
    void setTrace(std::unique_ptr<VcdTrace> trace);
    /* The trace up to the present time into its file; nothing when off. */
    void flushTrace() {
        if (trace_) trace_->flush(timePs_);
    }
    const VcdTrace *trace() const { return trace_.get(); }

    /* One line per device, device 0 first. */
    std::string describe() const;

private:
    // The walks of a short scan from one state (see planWalks).
    struct WalkPlan {
        static constexpr std::size_t MOST_UPDATES = 8;
        bool known = false; // lastPlan_ holds one
        bool quick = false; // shortScan can take these walks in one step
        jtag::TapState start = jtag::TapState::TestLogicReset;
        uint32_t intoBits = 0, outBits = 0;
        std::size_t intoLength = 0, outLength = 0;
        bool captures = false;
        jtag::TapState capture = jtag::TapState::CaptureDR, shiftState = jtag::TapState::ShiftDR;
        jtag::TapState end = jtag::TapState::RunTestIdle;
        jtag::TapState updates[MOST_UPDATES] = {};
        std::size_t updateCount = 0;
    };
    static WalkPlan planWalks(jtag::TapState start, const uint8_t *into, std::size_t intoLength, const uint8_t *out,
                              std::size_t outLength);
    bool cycle(bool tms, bool tdi);
    void captureAll(jtag::TapState capture, bool tms);
    std::size_t walkInLockstep(const uint8_t *tms, std::size_t n, bool tdi);
    void rise();
    void fall();
    bool tdoLevel() const;
    bool inShift() const;
    void shiftWords(const uint8_t *tdi, uint8_t *tdo, std::size_t n, bool lastTms);
    /* shiftWords with each device's way into Shift-xR (enter) and on from
     * it (leave, which makes afterShift's step) done as the registers are
     * gathered and put back, in one pass over the devices where they fit a
     * word. */
    template <class Enter, class Leave>
    void shiftChain(const uint8_t *tdi, uint8_t *tdo, std::size_t n, bool lastTms, Enter enter, Leave leave);
    void tick(uint64_t cycles);
    // What the trace is told (only while tracing is on).
    void traceStates(uint64_t ps);
    void traceFall();
    void traceShift(const uint8_t *tdi, const uint8_t *tdo, std::size_t n, bool lastTms, uint64_t startPs);

    std::vector<jtag::Device> devices_;
    sim::Wiring wiring_;
    bool powered_;
    uint64_t periodPs_ = 0;
    uint64_t timePs_ = 0;
    uint64_t tckCount_ = 0;
    bool tck_ = false, tms_ = true, tdi_ = true, trst_ = true, srst_ = true;
    std::optional<bool> tdoStuck_;
    std::atomic<int64_t> budget_{-1};
    WalkPlan lastPlan_;
    std::vector<uint8_t> chainBits_, nextBits_; // scratch of shiftWords
    std::vector<uint8_t> runTdi_, runTdo_;      // scratch of clock
    std::unique_ptr<VcdTrace> trace_;           // null while tracing is off
    std::vector<uint8_t> traceTdo_;             // what a shift gave, when its caller wants none
};

} // namespace zel::sim

#endif
