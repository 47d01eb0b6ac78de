/*
 * The host's side of the TAP: drives a cable and tracks the state its TCK
 * edges put the devices in, as every JTAG host does (the devices report no
 * state). Navigation takes the shortest TMS path; scans go through Capture
 * (or resume from Pause) and leave Shift on their last bit. Pins set one by
 * one are tracked too, so bit-banging and scans can be mixed.
 *
 * An observer, when set, hears of every operation before it drives the
 * cable (scan-file output records them so); if it throws, nothing is
 * driven. Cable failures pass through as cable::CableError. Misuse throws
 * std::invalid_argument and drives nothing.
 */
#ifndef ZEL_JTAG_TAPDRIVER_H
#define ZEL_JTAG_TAPDRIVER_H

#include <cstdint>
#include <functional>
#include <vector>

#include "cable/Cable.h"
#include "util/TapState.h"

namespace zel::jtag {

enum class Reg { IR, DR };

/* Part of a scan's bits: bits of tdi shifted in, what TDO gives written to
 * tdo (may be null). Both hold bytesFor(bits) bytes. */
struct Segment {
    const uint8_t *tdi;
    uint8_t *tdo;
    uint64_t bits;
};

/* One scan: the header bits go in first (they end nearest TDO), then the
 * data, then the trailer. */
struct Scan {
    Reg reg = Reg::DR;
    bool resume = false; // from Pause of the same register, without a capture
    TapState exit = TapState::RunTestIdle;
    Segment header{nullptr, nullptr, 0}, data{nullptr, nullptr, 0}, trailer{nullptr, nullptr, 0};
    // The check of the data's TDO, for observers (null: none); the driver
    // itself compares nothing.
    const uint8_t *expected = nullptr, *mask = nullptr, *tdiMask = nullptr;
};

/* Called with (bits done, bits in all) at the start of a scan, at least
 * every PROGRESS_STEP bits, and at its end. */
using Progress = std::function<void(uint64_t done, uint64_t total)>;
constexpr uint64_t PROGRESS_STEP = 65536;

class TapObserver {
public:
    virtual ~TapObserver() = default;
    /* A move: the state after each TCK, the last one the destination. */
    virtual void moved(const std::vector<TapState> &path) = 0;
    /* n TCKs held in a stable state. */
    virtual void clocked(TapState state, uint64_t n) = 0;
    virtual void waited(TapState state, uint64_t microseconds) = 0;
    /* A scan about to start in state `from`. */
    virtual void scanned(const Scan &scan, TapState from) = 0;
    /* The same scan once its bits are shifted: the segments' tdo buffers
     * (where not null) hold what TDO gave. */
    virtual void captured(const Scan &) {}
    /* A pin set (pulses 0) or pulsed `pulses` times. */
    virtual void pin(cable::Pin pin, bool level, uint32_t pulses) = 0;
};

class TapDriver {
public:
    /* Takes the devices to Test-Logic-Reset first: that is the one state a
     * host can be sure of without knowing the past. */
    explicit TapDriver(cable::Cable &cable);

    TapState state() const { return state_; }
    uint64_t tckCount() const { return tckCount_; }
    cable::Cable &cable() { return cable_; }

    /* Five TCKs with TMS 1: Test-Logic-Reset from any state. */
    void reset();
    /* The shortest TMS path to `to`. */
    void goTo(TapState to);
    /* n TCKs holding the current state, which must be stable. */
    void runClocks(uint64_t n);
    /* A pause; `observe` false keeps it from the observer (a retry's). */
    void wait(uint64_t microseconds, bool observe = true);

    /* Shifts the scan's bits through IR or DR: via Capture to Shift, or
     * with resume from Pause of the same register (invalid_argument
     * elsewhere). The last bit leaves Shift; the TAP then goes to the exit
     * state. `observe` false keeps a repeat of the same scan from the
     * observer. */
    void scan(const Scan &scan, const Progress &progress = {}, bool observe = true);
    /* A scan of one segment. */
    void scan(Reg reg, TapState exit, const uint8_t *tdi, uint8_t *tdo, uint64_t n);

    /* The observer, or null; not owned. */
    void setObserver(TapObserver *observer) { observer_ = observer; }
    TapObserver *observer() const { return observer_; }

    /* Pins. Tdo cannot be set (invalid_argument). A pulse inverts the level
     * and restores it; on TCK each pulse is one whole clock cycle. */
    void setPin(cable::Pin pin, bool level);
    bool getPin(cable::Pin pin);
    void pulsePin(cable::Pin pin, uint32_t count);

private:
    void checkScan(const Scan &scan, TapState pause) const;
    void shiftSegments(const Scan &scan, const Segment &last, const Progress &progress);
    void shortScan(const Scan &scan, TapState capture, TapState shift, TapState exit1);
    void clockPath(TmsPath path, bool observe);
    void driveLevel(cable::Pin pin, bool level);
    void edgesHolding(bool tms, uint64_t n);

    cable::Cable &cable_;
    TapObserver *observer_ = nullptr;
    TapState state_ = TapState::TestLogicReset;
    uint64_t tckCount_ = 0;
    bool tck_ = false, tms_ = true, tdi_ = true, trst_ = true;
};

} // namespace zel::jtag

#endif
