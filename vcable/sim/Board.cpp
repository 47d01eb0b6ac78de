#include "sim/Board.h"

#include <algorithm>
#include <stdexcept>

#include "util/Bits.h"

namespace zel::sim {

using jtag::BitString;
using jtag::Device;
using jtag::TapState;

namespace {

uint64_t periodPs(uint32_t kHz) { return 1000000000ull / std::max<uint32_t>(kHz, 1); }

} // namespace

Board::Board(const std::vector<jtag::DeviceModel> &models, bool powered, uint32_t kHz, sim::Wiring wiring)
    : wiring_(std::move(wiring)), powered_(powered), periodPs_(periodPs(kHz)) {
    if (models.empty()) throw std::invalid_argument("a board needs at least one device");
    if (models.size() > jtag::MAX_CHAIN_DEVICES)
        throw std::invalid_argument("a board holds at most " + std::to_string(jtag::MAX_CHAIN_DEVICES) + " devices");
    devices_.reserve(models.size());
    for (const jtag::DeviceModel &model : models) devices_.emplace_back(model);
}

Board::~Board() { flushTrace(); }

void Board::setFrequency(uint32_t kHz) { periodPs_ = periodPs(kHz); }

void Board::setTrace(std::unique_ptr<VcdTrace> trace) {
    flushTrace();
    trace_ = std::move(trace);
    if (!trace_) return;
    const bool levels[VcdTrace::WIRE_COUNT] = {tck_, tms_, tdi_, tdoLevel(), trst_, srst_};
    std::vector<TapState> states;
    for (const Device &d : devices_) states.push_back(d.state());
    trace_->start(levels, states, timePs_);
}

void Board::traceStates(uint64_t ps) {
    for (std::size_t k = 0; k < devices_.size(); ++k) trace_->state(k, devices_[k].state(), ps);
}

void Board::traceFall() {
    trace_->wire(VcdTrace::TCK, false, timePs_);
    trace_->tdoAfterFall(tdoLevel(), timePs_, periodPs_);
}

// The trace of a shift the devices took a word at a time, from the bits in
// and out: its cycles, the states after the last rising edge, the falling
// edge after it.
void Board::traceShift(const uint8_t *tdi, const uint8_t *tdo, std::size_t n, bool lastTms, uint64_t startPs) {
    trace_->shift(tdi, tdo, n, lastTms, startPs, periodPs_);
    traceStates(startPs + (n - 1) * periodPs_ + periodPs_ / 2);
    traceFall();
}

void Board::tick(uint64_t cycles) {
    if (budget_.load(std::memory_order_relaxed) >= 0 &&
        budget_.fetch_sub(static_cast<int64_t>(cycles), std::memory_order_relaxed) < static_cast<int64_t>(cycles))
        throw std::runtime_error("the board broke");
    tckCount_ += cycles;
    timePs_ += cycles * periodPs_;
}

void Board::wait(uint64_t microseconds) { timePs_ += microseconds * 1000000ull; }

bool Board::tdoLevel() const {
    if (tdoStuck_) return *tdoStuck_;
    if (!powered_) return false;
    return devices_.front().tdo();
}

void Board::rise() {
    const uint64_t edgePs = timePs_ + periodPs_ / 2;
    tck_ = true;
    tick(1);
    if (trace_) trace_->wire(VcdTrace::TCK, true, edgePs);
    if (!powered_ || !trst_) return; // held in reset, or nothing to clock
    // Every device samples its TDI before any of them moves: device k's
    // input is the TDO that device k+1 drove through the last cycle.
    const std::size_t n = devices_.size();
    if (std::any_of(devices_.begin(), devices_.end(), [](const Device &d) { return d.capturesPins(); }))
        wiring_.resolve(devices_);
    bool in = tdi_;
    for (std::size_t k = n; k-- > 0;) {
        const bool out = devices_[k].tdo();
        devices_[k].rise(tms_, in);
        in = out;
    }
    if (trace_) traceStates(edgePs);
}

void Board::fall() {
    tck_ = false;
    if (powered_ && trst_)
        for (Device &d : devices_) d.fall();
    if (trace_) traceFall();
}

bool Board::cycle(bool tms, bool tdi) {
    if (tck_) fall();
    tms_ = tms;
    tdi_ = tdi;
    if (trace_) {
        trace_->wire(VcdTrace::TMS, tms, timePs_);
        trace_->wire(VcdTrace::TDI, tdi, timePs_);
    }
    const bool out = tdoLevel();
    rise();
    fall();
    return out;
}

void Board::clock(const uint8_t *tms, const uint8_t *tdi, uint8_t *tdo, std::size_t n) {
    // Runs of TMS 0 in Shift-xR (up to the TMS 1 that leaves) go a word at a
    // time; the rest an edge at a time.
    constexpr std::size_t WORTH = 16;
    std::size_t i = 0;
    while (i < n) {
        if (inShift()) {
            const std::size_t end = jtag::nextSetBit(tms, i, n);
            const bool leaves = end < n;
            const std::size_t m = end - i + (leaves ? 1 : 0);
            if (m >= WORTH && i % 8 == 0) {
                // On a byte boundary the run goes in place.
                shift(tdi + i / 8, tdo ? tdo + i / 8 : nullptr, m, leaves);
                i += m;
                continue;
            }
            if (m >= WORTH) {
                runTdi_.assign(jtag::bytesFor(m), 0);
                jtag::copyBits(runTdi_.data(), 0, tdi, i, m);
                runTdo_.assign(jtag::bytesFor(m), 0);
                shift(runTdi_.data(), tdo ? runTdo_.data() : nullptr, m, leaves);
                if (tdo) jtag::copyBits(tdo, i, runTdo_.data(), 0, m);
                i += m;
                continue;
            }
        }
        const bool out = cycle(jtag::getBit(tms, i), jtag::getBit(tdi, i));
        if (tdo) jtag::setBit(tdo, i, out);
        ++i;
    }
}

void Board::clockTms(const uint8_t *tms, std::size_t n, bool tdi) {
    const std::size_t done = walkInLockstep(tms, n, tdi);
    for (std::size_t i = done; i < n; ++i) cycle(jtag::getBit(tms, i), tdi);
}

// The rising edge of devices all in Capture-xR (TDI unread there): the
// levels on the pins first where a boundary register captures them.
void Board::captureAll(TapState capture, bool tms) {
    if (capture == TapState::CaptureDR &&
        std::any_of(devices_.begin(), devices_.end(), [](const Device &d) { return d.capturesPins(); }))
        wiring_.resolve(devices_);
    for (Device &d : devices_) d.captureEdge(tms);
}

// The walks of a scan (Select, Capture, Exit, Update, Run-Test/Idle) are
// most of a short scan's cycles. Outside Shift-xR no device reads its TDI,
// so while every device is in one such state (they all see the same TMS,
// so they stay together) a cycle needs no TDO passed along the chain, and
// its falling edge matters only where it updates, resets or enters
// Shift-xR: the same cycles as rise() and fall() make, with less to decide
// per device. Returns how many of the n cycles it took, from the first;
// the rest (from a Shift-xR state on, or all when traced, unpowered or
// held in reset) are cycle()'s.
std::size_t Board::walkInLockstep(const uint8_t *tms, std::size_t n, bool tdi) {
    if (n == 0 || trace_ || !powered_ || !trst_) return 0;
    if (tck_) fall();
    TapState s = devices_.front().state();
    for (const Device &d : devices_)
        if (d.state() != s) return 0;
    tdi_ = tdi;
    std::size_t i = 0;
    for (; i < n && s != TapState::ShiftDR && s != TapState::ShiftIR; ++i) {
        const bool bit = jtag::getBit(tms, i);
        tms_ = bit;
        tck_ = true;
        tick(1);
        const TapState next = jtag::nextState(s, bit);
        if (s == TapState::CaptureIR || s == TapState::CaptureDR) {
            captureAll(s, bit);
        } else {
            for (Device &d : devices_) d.step(bit);
        }
        tck_ = false;
        // Elsewhere fall() leaves TDO released, as it already is.
        if (next == TapState::UpdateIR || next == TapState::UpdateDR || next == TapState::TestLogicReset ||
            next == TapState::ShiftIR || next == TapState::ShiftDR)
            for (Device &d : devices_) d.fall();
        s = next;
    }
    return i;
}

void Board::clockRepeat(bool tms, bool tdi, uint64_t n) {
    if (n == 0) return;
    if (tck_) fall();
    const TapState s = devices_.front().state();
    const bool idle = jtag::isStable(s) && jtag::holdTms(s) == tms && s != TapState::ShiftDR && s != TapState::ShiftIR;
    if (idle || !powered_ || !trst_) {
        // Edges that change nothing in any device: count them. One real
        // cycle first so that the pins and the devices see the level.
        cycle(tms, tdi);
        const uint64_t startPs = timePs_;
        tick(n - 1);
        if (trace_) trace_->idleCycles(n - 1, startPs, periodPs_);
        return;
    }
    if (inShift() && !tms) {
        constexpr std::size_t CHUNK = 1u << 16;
        const std::vector<uint8_t> level(CHUNK / 8, tdi ? 0xFF : 0x00);
        while (n) {
            const std::size_t m = static_cast<std::size_t>(std::min<uint64_t>(n, CHUNK));
            shift(level.data(), nullptr, m, false);
            n -= m;
        }
        return;
    }
    for (uint64_t i = 0; i < n; ++i) cycle(tms, tdi);
}

// What shortScan does along its walks, worked out from the states alone.
Board::WalkPlan Board::planWalks(TapState start, const uint8_t *into, std::size_t intoLength, const uint8_t *out,
                                 std::size_t outLength) {
    WalkPlan plan;
    plan.start = start;
    plan.intoLength = intoLength;
    plan.outLength = outLength;
    // The walk in: states only, then at most a capture on its last edge
    // into Shift-xR (falling edges there change TDO alone, which the shift
    // sets anew).
    TapState s = start;
    for (std::size_t i = 0; i < intoLength; ++i) {
        if (s == TapState::ShiftDR || s == TapState::ShiftIR) return plan;
        if (s == TapState::CaptureDR || s == TapState::CaptureIR) {
            if (i + 1 != intoLength) return plan;
            plan.captures = true;
            plan.capture = s;
        }
        s = jtag::nextState(s, jtag::getBit(into, i));
        if (s == TapState::UpdateDR || s == TapState::UpdateIR || s == TapState::TestLogicReset) return plan;
    }
    if (s != TapState::ShiftDR && s != TapState::ShiftIR) return plan;
    plan.shiftState = s;
    // The walk out of Exit1: states and updates (Update-xR, Test-Logic-Reset
    // on their falling edges), no capture or shift.
    s = jtag::nextState(s, true);
    for (std::size_t i = 0; i < outLength; ++i) {
        if (s == TapState::ShiftDR || s == TapState::ShiftIR || s == TapState::CaptureDR || s == TapState::CaptureIR)
            return plan;
        s = jtag::nextState(s, jtag::getBit(out, i));
        if (s == TapState::UpdateDR || s == TapState::UpdateIR || s == TapState::TestLogicReset) {
            if (plan.updateCount == WalkPlan::MOST_UPDATES) return plan;
            plan.updates[plan.updateCount++] = s;
        }
    }
    plan.end = s;
    plan.quick = true;
    return plan;
}

bool Board::shortScan(const uint8_t *into, std::size_t intoLength, const uint8_t *tdi, uint8_t *tdo, std::size_t n,
                      const uint8_t *out, std::size_t outLength, bool tdiLevel) {
    // A break counts cycles one by one; a stuck TDO or a trace want the
    // cycles one by one too.
    if (n == 0 || intoLength == 0 || trace_ || !powered_ || !trst_ || tdoStuck_ ||
        budget_.load(std::memory_order_relaxed) >= 0)
        return false;
    if (tck_) fall();
    const TapState start = devices_.front().state();
    for (const Device &d : devices_)
        if (d.state() != start) return false;
    // The plan of the same walks from the same state is the same: the last
    // one is kept, as a script repeats its scans.
    const uint32_t intoBits = static_cast<uint32_t>(jtag::loadBits(into, std::min<std::size_t>(intoLength, 32)));
    const uint32_t outBits = static_cast<uint32_t>(jtag::loadBits(out, std::min<std::size_t>(outLength, 32)));
    WalkPlan &plan = lastPlan_;
    if (!(plan.known && plan.start == start && plan.intoBits == intoBits && plan.intoLength == intoLength &&
          plan.outBits == outBits && plan.outLength == outLength)) {
        plan = planWalks(start, into, intoLength, out, outLength);
        plan.known = intoLength <= 32 && outLength <= 32;
        plan.intoBits = intoBits;
        plan.outBits = outBits;
    }
    if (!plan.quick) return false;
    const TapState capture = plan.capture, shiftState = plan.shiftState, end = plan.end;
    const bool captures = plan.captures;
    const std::size_t updateCount = plan.updateCount;
    const TapState *updates = plan.updates;

    tdi_ = tdiLevel;
    tick(intoLength + outLength); // the walks' cycles; shiftWords counts the shift's
    if (captures) {
        for (Device &d : devices_) d.moveTo(capture);
        captureAll(capture, false);
    } else {
        for (Device &d : devices_) d.moveTo(shiftState);
    }
    shiftWords(tdi, tdo, n, true);
    if (outLength) tms_ = jtag::getBit(out, outLength - 1);
    for (Device &d : devices_) {
        for (std::size_t k = 0; k < updateCount; ++k) {
            d.moveTo(updates[k]);
            d.fall();
        }
        d.moveTo(end);
    }
    return true;
}

bool Board::inShift() const {
    if (!powered_ || !trst_ || tdoStuck_) return false;
    const TapState s = devices_.front().state();
    if (s != TapState::ShiftDR && s != TapState::ShiftIR) return false;
    return std::all_of(devices_.begin(), devices_.end(), [s](const Device &d) { return d.state() == s; });
}

void Board::shift(const uint8_t *tdi, uint8_t *tdo, std::size_t n, bool lastTms) {
    if (n == 0) return;
    if (tck_) fall();
    if (inShift()) {
        if (!trace_) {
            shiftWords(tdi, tdo, n, lastTms);
            return;
        }
        if (!tdo) {
            traceTdo_.assign(jtag::bytesFor(n), 0);
            tdo = traceTdo_.data();
        }
        const uint64_t startPs = timePs_;
        shiftWords(tdi, tdo, n, lastTms);
        traceShift(tdi, tdo, n, lastTms, startPs);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const bool out = cycle(i + 1 == n && lastTms, jtag::getBit(tdi, i));
        if (tdo) jtag::setBit(tdo, i, out);
    }
}

// The chain in Shift-xR is one shift register: position 0 is bit 0 of
// device 0, then the rest of device 0, then device 1, ... up to the last
// bit of device N-1 next to TDI. After n cycles TDO has given the stream
// (register, then TDI) from its start, and the register holds that stream
// from bit n on.
void Board::shiftWords(const uint8_t *tdi, uint8_t *tdo, std::size_t n, bool lastTms) {
    // A short scan of a short chain: the stream in one word. Every register
    // has a bit at least, so such a chain has at most 64 devices.
    constexpr std::size_t WORD_DEVICES = 64;
    if (n < 64 && devices_.size() <= WORD_DEVICES - n) {
        BitString *paths[WORD_DEVICES];
        const std::size_t count = devices_.size();
        uint64_t stream = 0;
        std::size_t length = 0, k = 0;
        for (; k < count; ++k) {
            BitString *r = paths[k] = devices_[k].shiftPath();
            if (length + r->size() + n > 64) break;
            stream |= jtag::loadBits(r->data(), r->size()) << length;
            length += r->size();
        }
        if (k == count) {
            stream |= jtag::loadBits(tdi, n) << length;
            if (tdo) jtag::storeBits(tdo, n, stream);
            stream >>= n;
            for (k = 0; k < count; ++k) {
                BitString *r = paths[k];
                jtag::storeBits(r->data(), r->size(), stream);
                stream >>= r->size(); // below 64: n bits at least are left
                devices_[k].afterShift(lastTms);
            }
            tms_ = lastTms;
            tdi_ = jtag::getBit(tdi, n - 1);
            tick(n);
            return;
        }
    }
    std::size_t length = 0;
    for (Device &d : devices_) length += d.shiftPath()->size();
    chainBits_.assign(jtag::bytesFor(length), 0);
    nextBits_.assign(jtag::bytesFor(length), 0);
    std::size_t at = 0;
    for (Device &d : devices_) {
        BitString *r = d.shiftPath();
        jtag::copyBits(chainBits_.data(), at, r->data(), 0, r->size());
        at += r->size();
    }
    if (tdo) {
        const std::size_t fromChain = std::min(n, length);
        jtag::copyBits(tdo, 0, chainBits_.data(), 0, fromChain);
        if (n > length) jtag::copyBits(tdo, length, tdi, 0, n - length);
    }
    if (n < length) {
        jtag::copyBits(nextBits_.data(), 0, chainBits_.data(), n, length - n);
        jtag::copyBits(nextBits_.data(), length - n, tdi, 0, n);
    } else {
        jtag::copyBits(nextBits_.data(), 0, tdi, n - length, length);
    }
    at = 0;
    for (Device &d : devices_) {
        BitString *r = d.shiftPath();
        jtag::copyBits(r->data(), 0, nextBits_.data(), at, r->size());
        at += r->size();
        d.afterShift(lastTms);
    }
    tms_ = lastTms;
    tdi_ = jtag::getBit(tdi, n - 1);
    tick(n);
}

void Board::setPin(Pin pin, bool level) {
    switch (pin) {
    case Pin::Tck:
        if (level && !tck_)
            rise();
        else if (!level && tck_)
            fall();
        break;
    case Pin::Tms:
        tms_ = level;
        if (trace_) trace_->wire(VcdTrace::TMS, level, timePs_);
        break;
    case Pin::Tdi:
        tdi_ = level;
        if (trace_) trace_->wire(VcdTrace::TDI, level, timePs_);
        break;
    case Pin::Trst:
        trst_ = level;
        if (!level && powered_)
            for (Device &d : devices_) d.asyncReset();
        if (trace_) {
            trace_->wire(VcdTrace::TRST, level, timePs_);
            traceStates(timePs_);
            trace_->tdoAfterFall(tdoLevel(), timePs_, periodPs_);
        }
        break;
    case Pin::Srst:
        srst_ = level;
        if (trace_) trace_->wire(VcdTrace::SRST, level, timePs_);
        break;
    case Pin::Tdo: throw std::invalid_argument("TDO is an input of the cable");
    }
}

bool Board::getPin(Pin pin) {
    switch (pin) {
    case Pin::Tck: return tck_;
    case Pin::Tms: return tms_;
    case Pin::Tdi: return tdi_;
    case Pin::Tdo: return tdoLevel();
    case Pin::Trst: return trst_;
    case Pin::Srst: return srst_;
    }
    return false;
}

std::string Board::describe() const {
    std::string text;
    for (std::size_t k = 0; k < devices_.size(); ++k) {
        const Device &d = devices_[k];
        const jtag::DeviceModel &s = d.model();
        text += "device " + std::to_string(k) + ": " + s.name + ", IR " + std::to_string(s.irLength) +
                " bits, IDCODE " + (s.idcode ? jtag::idcodeText(*s.idcode) : std::string("none")) + ", boundary " +
                std::to_string(s.boundaryLength) + " cells" + (s.irCaptureHolds ? ", IR captures nothing" : "") +
                (s.stickyBypass ? ", sticky BYPASS" : "") + ", instruction selects " + d.selectedName() + "\n";
    }
    return text;
}

} // namespace zel::sim
