/*
 * The host's side of the TAP: drives a cable and tracks the state its TCK
 * edges put the devices in, as every JTAG host does (the devices report no
 * state). Navigation takes the shortest TMS path; scans go through Capture
 * (or resume from Pause) and leave Shift on their last bit. Pins set one by
 * one are tracked too, so bit-banging and scans can be mixed.
 *
 * Cable failures pass through as cable::CableError. Misuse throws
 * std::invalid_argument and drives nothing.
 */
#ifndef ZEL_JTAG_TAPDRIVER_H
#define ZEL_JTAG_TAPDRIVER_H

#include <cstdint>
#include <functional>
#include <vector>

#include "cable/Cable.h"
#include "jtag/TapState.h"

namespace zel::jtag {

enum class Reg { IR, DR };

/* Part of a scan's bits: bits of tdi shifted in, what TDO gives written to
 * tdo (may be null). Both hold bytesFor(bits) bytes. */
struct Segment {
    const uint8_t *tdi;
    uint8_t *tdo;
    uint64_t bits;
};

/* Called with (bits done, bits in all) at the start of a scan, at least
 * every PROGRESS_STEP bits, and at its end. */
using Progress = std::function<void(uint64_t done, uint64_t total)>;
constexpr uint64_t PROGRESS_STEP = 65536;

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
    void wait(uint64_t microseconds);

    /* Shifts the segments' bits, one after the other, through IR or DR.
     * resume false: via Capture to Shift; true: from Pause of the same
     * register to Shift without a capture (invalid_argument elsewhere). The
     * last bit leaves Shift; the TAP then goes to `exit`. */
    void scan(Reg reg, bool resume, TapState exit, const std::vector<Segment> &segments, const Progress &progress = {});
    /* One segment. */
    void scan(Reg reg, bool resume, TapState exit, const uint8_t *tdi, uint8_t *tdo, uint64_t n,
              const Progress &progress = {}) {
        scan(reg, resume, exit, std::vector<Segment>{{tdi, tdo, n}}, progress);
    }

    /* Pins. Tdo cannot be set (invalid_argument). A pulse inverts the level
     * and restores it; on TCK each pulse is one whole clock cycle. */
    void setPin(cable::Pin pin, bool level);
    bool getPin(cable::Pin pin);
    void pulsePin(cable::Pin pin, uint32_t count);

private:
    void clockPath(TmsPath path);
    void edgesHolding(bool tms, uint64_t n);

    cable::Cable &cable_;
    TapState state_ = TapState::TestLogicReset;
    uint64_t tckCount_ = 0;
    bool tck_ = false, tms_ = true, tdi_ = true, trst_ = true;
};

} // namespace zel::jtag

#endif
