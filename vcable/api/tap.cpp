/* ZelJtag_tap_*: the configured chain, detection, navigation and shifts. */
#include <string>

#include "ZelJtag.h"
#include "api/Known.h"
#include "api/State.h"
#include "util/Text.h"
#include "util/Bits.h"
#include "util/Idcode.h"
#include "host/Chain.h"
#include "host/Detect.h"

using namespace zel;
using namespace zel::api;

namespace {

jtag::ChainDevice &deviceAt(Target &t, uint32_t index) {
    if (index >= t.chain.size()) {
        const std::size_t n = t.chain.size();
        throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS, "device index " + std::to_string(index) +
                                                             " out of range: chain has " + std::to_string(n) +
                                                             (n == 1 ? " device" : " devices"));
    }
    return t.chain[index];
}

void checkAlgorithm(uint32_t algorithm) {
    if (algorithm > 1)
        throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS,
                      "algorithm " + std::to_string(algorithm) + " unknown: 0 (from the chain) or 1 (device database)");
}

jtag::TapState stateOf(uint32_t code) {
    if (!jtag::isStateCode(code))
        throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS, "TAP state " + std::to_string(code) + " unknown: 0 to 15");
    return static_cast<jtag::TapState>(code);
}

// The arguments of the four shift calls.
struct ShiftCall {
    jtag::Reg reg;
    std::optional<uint32_t> device; // none: the whole chain
    uint32_t shiftMode, exitState;
    ZelJtag_ProgressFn progress;
    uint32_t bitCount;
    const unsigned char *tdi;
    unsigned char *tdo;
    const unsigned char *tdiMask, *tdoMask;
};

// A shift ends in a stable state a script can go on from.
jtag::TapState shiftExit(uint32_t exitState) {
    const jtag::TapState exit = stateOf(exitState);
    if (exit != jtag::TapState::TestLogicReset && exit != jtag::TapState::RunTestIdle &&
        exit != jtag::TapState::PauseDR && exit != jtag::TapState::PauseIR)
        throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS, "exit state " + std::to_string(exitState) + " (" +
                                                             jtag::stateName(exit) + ") not allowed: 0, 1, 6 or 13");
    return exit;
}

// The scan a shift call asks for, after checking its arguments against
// the configured chain; nothing is driven yet.
jtag::ScanRequest requestFor(Target &t, const ShiftCall &c) {
    if (c.shiftMode > 1)
        throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS,
                      "shift mode " + std::to_string(c.shiftMode) + " unknown: 0 (capture) or 1 (resume from Pause)");
    jtag::ScanRequest request;
    request.exit = shiftExit(c.exitState);
    if (c.bitCount > 0 && (!c.tdi || !c.tdo))
        throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS, std::string(c.tdi ? "TDO" : "TDI") + " buffer is null");
    if (c.device) deviceAt(t, *c.device);
    request.reg = c.reg;
    request.resume = c.shiftMode == 1;
    request.device = c.device;
    request.bits = c.bitCount;
    request.tdi = c.tdi;
    request.tdo = c.tdo;
    request.tdoMask = c.tdoMask;
    request.tdiMask = c.tdiMask;
    return request;
}

// A scan with bits has flushed the cable once they are in; one of none has
// left its moves queued, and the call returns with them done.
void flushEmpty(CableUse &use, const ShiftCall &c) {
    if (c.bitCount == 0) use.target().cable->flush();
}

uint32_t shift(uint32_t handle, const ShiftCall &c) {
    return apiCall(handle, [&] {
        if (!c.progress) {
            // No callback runs before the scan is done: nothing can destroy
            // the session or close its target under it, nor call in again.
            Session &s = sessionIn(handle);
            const jtag::ScanRequest request = requestFor(openTarget(s), c);
            CableUse use(s, CableUse::NoCallbacks{});
            jtag::runScan(use.tap(), use.target().chain, request, {s.retries, s.retryWaitUs}, {});
            flushEmpty(use, c);
            return;
        }
        std::shared_ptr<Session> s = sessionFor(handle);
        const jtag::ScanRequest request = requestFor(openTarget(*s), c);
        CableUse use(*s);
        BusyScope busy(use.target(), handle);
        jtag::runScan(use.tap(), use.target().chain, request, {s->retries, s->retryWaitUs},
                      progressTo(handle, c.progress, c.reg == jtag::Reg::IR ? 3 : 4));
        flushEmpty(use, c);
    });
}

} // namespace

extern "C" {

uint32_t ZelJtag_tap_autodetectChain(uint32_t handle, uint32_t algorithm) {
    return apiCall(handle, [&] {
        std::shared_ptr<Session> s = sessionFor(handle);
        openTarget(*s);
        checkAlgorithm(algorithm);
        CableUse use(*s);
        std::vector<std::string> quirks;
        use.target().chain = jtag::detectChain(use.tap(), algorithm == 1 ? knownDevices(*s) : jtag::DeviceLookup{},
                                               [&](const std::string &q) { quirks.push_back(q); });
        use.target().cable->flush();
        for (const std::string &q : quirks) s->send(ZEL_MSG_WARNING, q);
    });
}

uint32_t ZelJtag_tap_interrogateChain(uint32_t handle, uint32_t algorithm) {
    return apiCall(handle, [&] {
        std::shared_ptr<Session> s = sessionFor(handle);
        openTarget(*s);
        checkAlgorithm(algorithm);
        CableUse use(*s);
        jtag::Chain chain = use.target().chain;
        jtag::readIdcodes(use.tap(), chain);
        if (algorithm == 1) {
            const jtag::DeviceLookup known = knownDevices(*s);
            for (jtag::ChainDevice &d : chain)
                if (d.idcode)
                    if (std::optional<jtag::KnownDevice> k = known(*d.idcode)) {
                        d.irLength = k->irLength;
                        d.bypass = k->bypass;
                        d.name = k->name;
                    }
        }
        use.target().chain = chain;
        use.target().cable->flush();
    });
}

uint32_t ZelJtag_tap_getDeviceCount(uint32_t handle, uint32_t *count) {
    return apiCall(handle, [&] {
        std::shared_ptr<Session> s = sessionFor(handle);
        outParam(count, "count") = static_cast<uint32_t>(openTarget(*s).chain.size());
    });
}

uint32_t ZelJtag_tap_setDeviceCount(uint32_t handle, uint32_t count) {
    return apiCall(handle, [&] {
        std::shared_ptr<Session> s = sessionFor(handle);
        Target &t = openTarget(*s);
        if (count > jtag::MAX_CHAIN_DEVICES)
            throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS, "device count " + std::to_string(count) + " above " +
                                                                 std::to_string(jtag::MAX_CHAIN_DEVICES));
        t.chain.resize(count);
    });
}

uint32_t ZelJtag_tap_getBypassCmd(uint32_t handle, uint32_t deviceIndex, char *bypass, uint32_t bypassLen) {
    return apiCall(handle, [&] {
        std::shared_ptr<Session> s = sessionFor(handle);
        copyText(deviceAt(openTarget(*s), deviceIndex).bypass, bypass, bypassLen);
    });
}

uint32_t ZelJtag_tap_setBypassCmd(uint32_t handle, uint32_t deviceIndex, const char *bypass) {
    return apiCall(handle, [&] {
        std::shared_ptr<Session> s = sessionFor(handle);
        jtag::ChainDevice &d = deviceAt(openTarget(*s), deviceIndex);
        const std::string text = textOf(bypass);
        if (d.irLength == 0)
            throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS,
                          "device " + std::to_string(deviceIndex) + " has no IR length: set it first");
        if (text.size() != static_cast<std::size_t>(d.irLength) || text.find_first_not_of("01") != std::string::npos)
            throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS, "bypass '" + text + "' for device " +
                                                                 std::to_string(deviceIndex) + ": expected " +
                                                                 std::to_string(d.irLength) + " binary digits");
        d.bypass = text;
    });
}

uint32_t ZelJtag_tap_getIRLength(uint32_t handle, uint32_t deviceIndex, uint32_t *irLength) {
    return apiCall(handle, [&] {
        std::shared_ptr<Session> s = sessionFor(handle);
        const jtag::ChainDevice &d = deviceAt(openTarget(*s), deviceIndex);
        outParam(irLength, "irLength") = static_cast<uint32_t>(d.irLength);
    });
}

uint32_t ZelJtag_tap_setIRLength(uint32_t handle, uint32_t deviceIndex, uint32_t irLength) {
    return apiCall(handle, [&] {
        std::shared_ptr<Session> s = sessionFor(handle);
        jtag::ChainDevice &d = deviceAt(openTarget(*s), deviceIndex);
        if (irLength == 0 || irLength > jtag::MAX_IR_LENGTH)
            throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS,
                          "IR length " + std::to_string(irLength) + " outside 1 to 32");
        // A new length invalidates the bypass opcode; all ones is BYPASS on
        // every IEEE 1149.1 device.
        if (d.irLength != static_cast<int>(irLength)) d.bypass = std::string(irLength, '1');
        d.irLength = static_cast<int>(irLength);
    });
}

uint32_t ZelJtag_tap_getDeviceIdcode(uint32_t handle, uint32_t deviceIndex, char *idcode, uint32_t idcodeLen) {
    return apiCall(handle, [&] {
        std::shared_ptr<Session> s = sessionFor(handle);
        const jtag::ChainDevice &d = deviceAt(openTarget(*s), deviceIndex);
        copyText(jtag::idcodeText(d.idcode.value_or(0)), idcode, idcodeLen);
    });
}

uint32_t ZelJtag_tap_setDeviceIdcode(uint32_t handle, uint32_t deviceIndex, const char *idcode) {
    return apiCall(handle, [&] {
        std::shared_ptr<Session> s = sessionFor(handle);
        jtag::ChainDevice &d = deviceAt(openTarget(*s), deviceIndex);
        const std::string text = textOf(idcode);
        uint32_t value = 0;
        if (!jtag::parseIdcode(text, value))
            throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS,
                          "IDCODE '" + text + "': expected hex (0x optional, up to 8 digits) or 32 binary digits");
        if (value)
            d.idcode = value;
        else
            d.idcode.reset(); // 0 is no IDCODE: bit 0 of a real one is 1
    });
}

uint32_t ZelJtag_tap_navigate(uint32_t handle, uint32_t newState, uint32_t clockRepeat, uint32_t microSeconds) {
    return apiCall(handle, [&] {
        std::shared_ptr<Session> s = sessionFor(handle);
        openTarget(*s);
        const jtag::TapState to = stateOf(newState);
        if (clockRepeat > 0 && !jtag::isStable(to))
            throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS, "clockRepeat " + std::to_string(clockRepeat) + " in " +
                                                                 jtag::stateName(to) +
                                                                 ", which is not stable: 0, 1, 4, 6, 11 or 13");
        CableUse use(*s);
        use.tap().goTo(to);
        use.tap().runClocks(clockRepeat);
        use.tap().wait(microSeconds);
        use.target().cable->flush();
    });
}

uint32_t ZelJtag_tap_shiftChainIR(uint32_t handle, uint32_t shiftMode, uint32_t exitState, ZelJtag_ProgressFn progress,
                                  uint32_t bitCount, const unsigned char *tdi, unsigned char *tdo,
                                  const unsigned char *tdiMask, const unsigned char *tdoMask) {
    return shift(handle,
                 {jtag::Reg::IR, std::nullopt, shiftMode, exitState, progress, bitCount, tdi, tdo, tdiMask, tdoMask});
}

uint32_t ZelJtag_tap_shiftDeviceIR(uint32_t handle, uint32_t deviceIndex, uint32_t shiftMode, uint32_t exitState,
                                   ZelJtag_ProgressFn progress, uint32_t bitCount, const unsigned char *tdi,
                                   unsigned char *tdo, const unsigned char *tdiMask, const unsigned char *tdoMask) {
    return shift(handle,
                 {jtag::Reg::IR, deviceIndex, shiftMode, exitState, progress, bitCount, tdi, tdo, tdiMask, tdoMask});
}

uint32_t ZelJtag_tap_shiftChainDR(uint32_t handle, uint32_t shiftMode, uint32_t exitState, ZelJtag_ProgressFn progress,
                                  uint32_t bitCount, const unsigned char *tdi, unsigned char *tdo,
                                  const unsigned char *tdiMask, const unsigned char *tdoMask) {
    return shift(handle,
                 {jtag::Reg::DR, std::nullopt, shiftMode, exitState, progress, bitCount, tdi, tdo, tdiMask, tdoMask});
}

uint32_t ZelJtag_tap_shiftDeviceDR(uint32_t handle, uint32_t deviceIndex, uint32_t shiftMode, uint32_t exitState,
                                   ZelJtag_ProgressFn progress, uint32_t bitCount, const unsigned char *tdi,
                                   unsigned char *tdo, const unsigned char *tdiMask, const unsigned char *tdoMask) {
    return shift(handle,
                 {jtag::Reg::DR, deviceIndex, shiftMode, exitState, progress, bitCount, tdi, tdo, tdiMask, tdoMask});
}

} // extern "C"
