#include "host/ScanFile.h"

#include "util/Bits.h"

namespace zel::api {

using jtag::TapState;

namespace {

int code(TapState s) { return static_cast<int>(s); }

// The states an SVF player holds between statements.
bool svfHolds(TapState s) { return svf::isHoldState(code(s)); }

const char *pinName(cable::Pin pin) {
    static const char *const names[] = {"TCK", "TMS", "TDI", "TDO", "TRST", "SRST"};
    return names[static_cast<uint32_t>(pin) % cable::PIN_COUNT];
}

} // namespace

ScanFile::ScanFile(const std::string &path, bool withTdo) : writer_(path), withTdo_(withTdo) {}

void ScanFile::moved(const std::vector<TapState> &path) {
    // Players reach Test-Logic-Reset from anywhere by their own TMS ones
    // and take no path through it: the path starts anew after it.
    std::size_t from = 0;
    for (std::size_t i = 0; i < path.size(); ++i)
        if (path[i] == TapState::TestLogicReset) from = i + 1;
    if (from > 0) {
        writer_.state({code(TapState::TestLogicReset)});
        pending_.clear();
    }
    for (std::size_t i = from; i < path.size(); ++i) pending_.push_back(code(path[i]));
    if (!pending_.empty() && svfHolds(path.back())) {
        writer_.state(pending_);
        pending_.clear();
    }
}

void ScanFile::clocked(TapState state, uint64_t n) {
    if (!svfHolds(state) || !pending_.empty()) {
        writer_.comment(std::to_string(n) + " TCKs in " + jtag::stateName(state) + ": SVF has no statement for them");
        return;
    }
    writer_.runTest({code(state), n, 0, code(state)});
}

void ScanFile::waited(TapState state, uint64_t microseconds) {
    if (!svfHolds(state) || !pending_.empty()) {
        writer_.comment("a wait of " + std::to_string(microseconds) + " us in " + jtag::stateName(state) +
                        ": SVF has no statement for it");
        return;
    }
    writer_.runTest({code(state), 0, microseconds, code(state)});
}

void ScanFile::scanned(const jtag::Scan &scan, TapState from) {
    const bool ir = scan.reg == jtag::Reg::IR;
    if (!pending_.empty()) {
        writer_.comment(std::string("this scan starts in ") + jtag::stateName(static_cast<TapState>(pending_.back())) +
                        ", where SVF cannot be; a player starts it from the last state it held");
        pending_.clear();
    }
    endsIn(scan.reg, scan.exit, false);
    const auto pad = [&](const jtag::Segment &s) { return std::pair(static_cast<uint32_t>(s.bits), s.tdi); };
    const auto [hBits, hTdi] = pad(scan.header);
    const auto [tBits, tTdi] = pad(scan.trailer);
    if (ir) {
        writer_.hir(hBits, hTdi);
        writer_.tir(tBits, tTdi);
    } else {
        writer_.hdr(hBits, hTdi);
        writer_.tdr(tBits, tTdi);
    }
    scanFrom_ = from;
    const TapState pause = ir ? TapState::PauseIR : TapState::PauseDR;
    if (!scan.resume && from == pause && !emptyScanPath(scan)) {
        // A player would go on shifting from here; STATE to the Pause it is
        // in takes it round through Capture first, as this scan goes.
        writer_.state({code(pause)});
    }
    if (!withTdo_) {
        scanStatement(scan, scan.expected, scan.mask);
    } // else written once captured
}

void ScanFile::captured(const jtag::Scan &scan) {
    if (!withTdo_) return;
    const uint8_t *tdo = scan.data.tdo;
    if (!tdo || scan.data.bits == 0) {
        scanStatement(scan, nullptr, nullptr);
        return;
    }
    const std::vector<uint8_t> all(jtag::bytesFor(static_cast<std::size_t>(scan.data.bits)), 0xFF);
    scanStatement(scan, tdo, all.data());
}

// A scan of no bits at all as the states it passes, or false when SVF has
// no path for it. "SDR 0;" says the same, but OpenOCD 0.12 clocks a bit out
// of Shift-DR for it and then loses track of the TAP.
bool ScanFile::emptyScanPath(const jtag::Scan &scan, std::vector<int> *path) const {
    if (scan.header.bits + scan.data.bits + scan.trailer.bits != 0 || !svfHolds(scanFrom_) || !svfHolds(scan.exit))
        return false;
    const TapState capture = scan.reg == jtag::Reg::IR ? TapState::CaptureIR : TapState::CaptureDR;
    TapState s = scanFrom_;
    for (const TapState to : {scan.resume ? scanFrom_ : capture, scan.exit}) {
        const jtag::TmsPath p = jtag::tmsPath(s, to);
        for (int i = 0; i < p.length; ++i)
            if (path) path->push_back(code(s = jtag::nextState(s, (p.bits >> i) & 1u)));
        s = to;
    }
    return true;
}

void ScanFile::scanStatement(const jtag::Scan &scan, const uint8_t *tdo, const uint8_t *mask) {
    std::vector<int> path;
    if (emptyScanPath(scan, &path)) {
        if (!path.empty()) writer_.state(path);
        return;
    }
    svf::Vectors v;
    v.tdi = scan.data.tdi;
    v.smask = scan.tdiMask;
    v.tdo = tdo;
    v.mask = mask;
    const uint32_t bits = static_cast<uint32_t>(scan.data.bits);
    if (scan.reg == jtag::Reg::IR)
        writer_.sir(bits, v);
    else
        writer_.sdr(bits, v);
}

void ScanFile::pin(cable::Pin pin, bool level, uint32_t pulses) {
    if (pin == cable::Pin::Trst) {
        // TRST is active low: level 0 asserts it. A pulse goes to the other
        // level and back, however often.
        const auto mode = [](bool l) { return l ? svf::Trst::Off : svf::Trst::On; };
        if (pulses) writer_.trst(mode(!level));
        writer_.trst(mode(level));
        return;
    }
    writer_.comment(
        std::string("pin ") + pinName(pin) +
        (pulses ? " pulsed " + std::to_string(pulses) + " times" : std::string(" set to ") + (level ? "1" : "0")) +
        ": SVF has no statement for it");
}

void ScanFile::endState(jtag::Reg reg, TapState state) { endsIn(reg, state, true); }

void ScanFile::endsIn(jtag::Reg reg, TapState state, bool always) {
    if (state == TapState::ShiftDR || state == TapState::ShiftIR) {
        // ENDIR and ENDDR take RESET, IDLE, DRPAUSE and IRPAUSE only.
        writer_.comment(std::string(reg == jtag::Reg::IR ? "IR" : "DR") + " scans to end in " + jtag::stateName(state) +
                        ": SVF has no such end state");
        return;
    }
    int &current = reg == jtag::Reg::IR ? endIr_ : endDr_;
    if (current == code(state) && !always) return;
    if (reg == jtag::Reg::IR)
        writer_.endIR(code(state));
    else
        writer_.endDR(code(state));
    current = code(state);
}

void ScanFile::operation(uint32_t retries) {
    writer_.comment("operation " + std::to_string(++operations_) + ": " + std::to_string(retries) +
                    (retries == 1 ? " retry" : " retries"));
}

} // namespace zel::api
