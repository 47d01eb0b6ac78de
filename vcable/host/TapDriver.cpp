#include "host/TapDriver.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "util/Bits.h"

namespace zel::jtag {

using cable::Pin;

TapDriver::TapDriver(cable::Cable &cable) : cable_(cable) { reset(); }

void TapDriver::clockPath(TmsPath path, bool observe) {
    if (path.length == 0) return;
    if (!trst_) throw std::invalid_argument("TRST (pin 4) holds the TAP in Test-Logic-Reset; set it to 1 first");
    if (observe && observer_) {
        std::vector<TapState> states;
        TapState s = state_;
        for (int i = 0; i < path.length; ++i) states.push_back(s = nextState(s, (path.bits >> i) & 1u));
        observer_->moved(states);
    }
    uint8_t bits[4];
    for (int i = 0; i < 4; ++i) bits[i] = static_cast<uint8_t>(path.bits >> (8 * i));
    cable_.clockTms(bits, static_cast<std::size_t>(path.length), tdi_);
    for (int i = 0; i < path.length; ++i) state_ = nextState(state_, (path.bits >> i) & 1u);
    tckCount_ += static_cast<uint64_t>(path.length);
    tck_ = false;
    tms_ = (path.bits >> (path.length - 1)) & 1u;
}

void TapDriver::reset() { clockPath({0x1Fu, 5}, true); }

void TapDriver::goTo(TapState to) { clockPath(tmsPath(state_, to), true); }

// The state after n edges with a constant TMS: a fixed point within five.
void TapDriver::edgesHolding(bool tms, uint64_t n) {
    if (!trst_) return;
    for (uint64_t i = 0; i < std::min<uint64_t>(n, 8); ++i) state_ = nextState(state_, tms);
}

void TapDriver::runClocks(uint64_t n) {
    if (n == 0) return; // no clocks: nothing to hold, in any state
    if (!isStable(state_))
        throw std::invalid_argument(std::string("clocks can only be repeated in a stable state, not in ") +
                                    stateName(state_));
    const bool tms = holdTms(state_);
    if (observer_) observer_->clocked(state_, n);
    cable_.clockRepeat(tms, tdi_, n);
    tckCount_ += n;
    tck_ = false;
    tms_ = tms;
}

void TapDriver::wait(uint64_t microseconds, bool observe) {
    if (observe && observer_ && microseconds) observer_->waited(state_, microseconds);
    cable_.wait(microseconds);
}

void TapDriver::scan(Reg reg, TapState exit, const uint8_t *tdi, uint8_t *tdo, uint64_t n) {
    Scan s;
    s.reg = reg;
    s.exit = exit;
    s.data = {tdi, tdo, n};
    scan(s);
}

namespace {

// The states a scan of one register passes through.
struct ScanStates {
    TapState capture, shift, pause, exit1;
};

ScanStates statesOf(Reg reg) {
    if (reg == Reg::IR) return {TapState::CaptureIR, TapState::ShiftIR, TapState::PauseIR, TapState::Exit1IR};
    return {TapState::CaptureDR, TapState::ShiftDR, TapState::PauseDR, TapState::Exit1DR};
}

// The last segment with bits (its last bit leaves Shift), null when none has.
const Segment *lastSegment(const Scan &scan) {
    const Segment *last = nullptr;
    for (const Segment *s : {&scan.header, &scan.data, &scan.trailer})
        if (s->bits) last = s;
    return last;
}

uint64_t totalBits(const Scan &scan) { return scan.header.bits + scan.data.bits + scan.trailer.bits; }

} // namespace

inline void TapDriver::checkScan(const Scan &scan) const {
    const TapState pause = statesOf(scan.reg).pause;
    if (scan.resume && state_ != pause)
        throw std::invalid_argument(std::string("shift mode 1 continues from ") + stateName(pause) +
                                    ", but the TAP is in " + stateName(state_));
    if (!trst_) throw std::invalid_argument("TRST (pin 4) holds the TAP in Test-Logic-Reset; set it to 1 first");
}

void TapDriver::scan(const Scan &scan, const Progress &progress, bool observe) {
    checkScan(scan);
    if (observe && observer_) observer_->scanned(scan, state_);
    const ScanStates states = statesOf(scan.reg);
    if (!progress && scan.data.bits && !scan.header.bits && !scan.trailer.bits &&
        scan.data.bits <= cable_.shiftPiece()) {
        shortScan(scan, states.capture, states.shift, states.exit1);
        if (observe && observer_) observer_->captured(scan);
        return;
    }
    // The moves within a scan are the scan's own: observers see the scan.
    auto move = [&](TapState to) { clockPath(tmsPath(state_, to), false); };
    const Segment *last = lastSegment(scan);
    if (!scan.resume) move(states.capture);
    if (!last) {
        // Nothing to shift: the register is captured (mode 0) and left alone.
        move(scan.exit);
        if (observe && observer_) observer_->captured(scan);
        return;
    }
    move(states.shift);
    shiftSegments(scan, *last, progress);
    state_ = states.exit1;
    move(scan.exit);
    cable_.flush(); // the TDO bits are the caller's once the scan returns
    if (observe && observer_) observer_->captured(scan);
}

// A scan of one piece without progress reports: one call of the cable for
// the cycles the moves and shiftSegments make (through Capture unless it
// resumes from Pause), and the driver's record as they leave it.
void TapDriver::shortScan(const Scan &scan, TapState capture, TapState shift, TapState exit1) {
    TmsPath into = scan.resume ? TmsPath{} : tmsPath(state_, capture);
    const TmsPath rest = tmsPath(scan.resume ? state_ : capture, shift), out = tmsPath(exit1, scan.exit);
    into.bits |= rest.bits << into.length;
    into.length += rest.length;
    uint8_t intoBits[4], outBits[4];
    detail::storeLe<uint32_t>(intoBits, into.bits);
    detail::storeLe<uint32_t>(outBits, out.bits);
    const std::size_t n = static_cast<std::size_t>(scan.data.bits);
    cable_.shortScan(intoBits, static_cast<std::size_t>(into.length), scan.data.tdi, scan.data.tdo, n, outBits,
                     static_cast<std::size_t>(out.length), tdi_);
    state_ = scan.exit;
    tckCount_ += static_cast<uint64_t>(into.length) + n + static_cast<uint64_t>(out.length);
    tck_ = false;
    tms_ = out.length ? (out.bits >> (out.length - 1)) & 1u : true;
    tdi_ = getBit(scan.data.tdi, n - 1);
    cable_.flush(); // the TDO bits are the caller's once the scan returns
}

// The bits of every segment through the cable in chunks that start on whole
// bytes of their segment; a progress report is due before the bits since the
// last one exceed PROGRESS_STEP. The last bit of `last` leaves Shift.
void TapDriver::shiftSegments(const Scan &scan, const Segment &last, const Progress &progress) {
    const uint64_t total = totalBits(scan);
    if (progress) progress(0, total);
    uint64_t done = 0, reported = 0;
    for (const Segment *segment : {&scan.header, &scan.data, &scan.trailer}) {
        const Segment &s = *segment;
        for (uint64_t at = 0; at < s.bits;) {
            const uint64_t left = s.bits - at;
            // Without progress reports the cable takes pieces of the size it
            // asks for.
            uint64_t room = progress ? PROGRESS_STEP - (done - reported) : cable_.shiftPiece();
            if (progress && room < 8 && left > room) {
                if (progress) progress(done, total);
                reported = done;
                room = PROGRESS_STEP;
            }
            const uint64_t m = left <= room ? left : room & ~uint64_t(7);
            const bool end = &s == &last && m == left;
            cable_.shift(s.tdi + at / 8, s.tdo ? s.tdo + at / 8 : nullptr, static_cast<std::size_t>(m), end);
            at += m;
            done += m;
            if (done - reported == PROGRESS_STEP || done == total) {
                if (progress) progress(done, total);
                reported = done;
            }
        }
    }
    tckCount_ += total;
    tck_ = false;
    tms_ = true;
    tdi_ = getBit(last.tdi, static_cast<std::size_t>(last.bits - 1));
}

void TapDriver::setPin(Pin pin, bool level) {
    if (pin == Pin::Tdo) throw std::invalid_argument("pin 3 (TDO) is read only");
    if (observer_) observer_->pin(pin, level, 0);
    driveLevel(pin, level);
}

void TapDriver::driveLevel(Pin pin, bool level) {
    cable_.setPin(pin, level);
    switch (pin) {
    case Pin::Tck:
        if (level && !tck_) {
            ++tckCount_;
            edgesHolding(tms_, 1);
        }
        tck_ = level;
        break;
    case Pin::Tms: tms_ = level; break;
    case Pin::Tdi: tdi_ = level; break;
    case Pin::Trst:
        trst_ = level;
        if (!level) state_ = TapState::TestLogicReset;
        break;
    default: break;
    }
}

bool TapDriver::getPin(Pin pin) { return cable_.getPin(pin); }

void TapDriver::pulsePin(Pin pin, uint32_t count) {
    if (pin == Pin::Tdo) throw std::invalid_argument("pin 3 (TDO) is read only");
    if (count == 0) return;
    const bool level = getPin(pin);
    if (observer_) observer_->pin(pin, level, count);
    if (pin == Pin::Tck) {
        // count whole cycles, each with one rising edge, ending at the level
        // TCK had: low -> (rise, fall) x count; high -> fall, ..., rise.
        if (level) driveLevel(Pin::Tck, false);
        const uint64_t cycles = level ? count - 1u : count;
        cable_.clockRepeat(tms_, tdi_, cycles);
        tckCount_ += cycles;
        edgesHolding(tms_, cycles);
        if (level) driveLevel(Pin::Tck, true);
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        driveLevel(pin, !level);
        driveLevel(pin, level);
    }
}

} // namespace zel::jtag
