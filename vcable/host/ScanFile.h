/*
 * A session's scan-file output: observes the TAP driver while the session
 * drives the cable and writes each operation as the SVF that replays it.
 *
 * Moves become STATE with their path, written once they end in a state SVF
 * holds (Test-Logic-Reset, Run-Test/Idle, Pause-DR, Pause-IR); held clocks
 * and waits RUNTEST; scans ENDIR/ENDDR, HIR/TIR/HDR/TDR for the other
 * devices' bits, and SIR/SDR with TDI, SMASK (the TDI mask), and TDO and
 * MASK when TDO is checked; TRST and the TCK frequency their statements.
 * What SVF cannot say (bit-banged pins, clocks in Shift-DR) is written as a
 * "!" comment saying so. From the Pause of its register an SVF scan goes
 * on shifting without a capture, as a shift that resumes (mode 1) does; a
 * scan that starts there with a capture gets a STATE round through Capture
 * before it. A scan of no bits is written as the STATE path it takes.
 *
 * Every statement is flushed before the operation drives the cable; a
 * write failure throws svf::WriteError and the operation does not run.
 *
 * A golden recording (withTdo) writes each SIR/SDR once its bits have been
 * shifted instead, with the TDO the board gave and a MASK of all ones, so
 * that a replay checks the board answers as it did.
 */
#ifndef ZEL_API_SCANFILE_H
#define ZEL_API_SCANFILE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/TapDriver.h"
#include "host/SvfWriter.h"

namespace zel::api {

class ScanFile : public jtag::TapObserver {
public:
    /* Creates or truncates the file; throws svf::WriteError. */
    explicit ScanFile(const std::string &path, bool withTdo = false);

    const std::string &path() const { return writer_.path(); }
    bool withTdo() const { return withTdo_; }

    void moved(const std::vector<jtag::TapState> &path) override;
    void clocked(jtag::TapState state, uint64_t n) override;
    void waited(jtag::TapState state, uint64_t microseconds) override;
    void scanned(const jtag::Scan &scan, jtag::TapState from) override;
    void captured(const jtag::Scan &scan) override;
    void pin(cable::Pin pin, bool level, uint32_t pulses) override;

    void comment(std::string_view text) { writer_.comment(text); }
    void header(std::string_view text) { writer_.header(text); }
    /* ENDIR (IR) or ENDDR (DR) with a stable state, on every call: it is
     * the script's own statement, and a recording cut into pieces must
     * replay each piece as the script said. */
    void endState(jtag::Reg reg, jtag::TapState state);
    /* A comment that marks the start of an operation with its retries. */
    void operation(uint32_t retries);
    void frequency(uint32_t kHz) { writer_.frequency(uint64_t(kHz) * 1000u); }

private:
    void scanStatement(const jtag::Scan &scan, const uint8_t *tdo, const uint8_t *mask);
    bool emptyScanPath(const jtag::Scan &scan, std::vector<int> *path = nullptr) const;
    /* The ENDIR/ENDDR for `state`; a scan writes it (always false) only
     * when the player's end state changes. */
    void endsIn(jtag::Reg reg, jtag::TapState state, bool always);

    svf::SvfWriter writer_;
    bool withTdo_;
    std::vector<int> pending_;  // states moved through since SVF last held one
    jtag::TapState scanFrom_ = jtag::TapState::TestLogicReset; // where the latest scan started
    int endIr_ = 1, endDr_ = 1; // the player's defaults: Run-Test/Idle
    uint32_t operations_ = 0;
};

} // namespace zel::api

#endif
