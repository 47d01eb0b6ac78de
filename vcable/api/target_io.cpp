/* ZelJtag_target_*: pins, waits and retries, raw commands, options. */
#include <algorithm>
#include <cstring>
#include <string>

#include "ZelJtag.h"
#include "api/State.h"
#include "util/Options.h"
#include "util/Text.h"
#include "api/Version.h"

using namespace zel;
using namespace zel::api;

namespace {

cable::Pin pinOf(uint32_t pin, bool driven) {
    if (pin >= cable::PIN_COUNT)
        throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS,
                      "pin " + std::to_string(pin) + " unknown: 0 TCK, 1 TMS, 2 TDI, 3 TDO, 4 TRST, 5 SRST");
    if (driven && pin == static_cast<uint32_t>(cable::Pin::Tdo))
        throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS, "pin 3 (TDO) is read only");
    return static_cast<cable::Pin>(pin);
}

std::string chainText(const Target &t) { return t.boardDescription + "\n" + t.cable->describe(); }

// The bytes of a raw command's input: a text when its length is 0.
std::string inputOf(const unsigned char *input, int32_t inputLen) {
    if (inputLen < 0)
        throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS, "input length " + std::to_string(inputLen) + " < 0");
    if (!input) {
        if (inputLen > 0) throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS, "input pointer is null");
        return "";
    }
    if (inputLen == 0) return reinterpret_cast<const char *>(input);
    return std::string(reinterpret_cast<const char *>(input), static_cast<std::size_t>(inputLen));
}

} // namespace

extern "C" {

uint32_t ZelJtag_target_setPin(uint32_t handle, uint32_t pin, uint32_t value) {
    return apiCall(handle, [&] {
        std::shared_ptr<Session> s = sessionFor(handle);
        Target &t = openTarget(*s);
        const cable::Pin p = pinOf(pin, true);
        if (value > 1)
            throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS, "pin value " + std::to_string(value) + ": 0 or 1");
        CableUse use(*s);
        t.tap->setPin(p, value != 0);
        t.cable->flush();
    });
}

uint32_t ZelJtag_target_getPin(uint32_t handle, uint32_t pin, uint32_t *pinValue) {
    return apiCall(handle, [&] {
        std::shared_ptr<Session> s = sessionFor(handle);
        Target &t = openTarget(*s);
        const cable::Pin p = pinOf(pin, false);
        uint32_t &value = outParam(pinValue, "pinValue");
        CableUse use(*s);
        value = t.tap->getPin(p) ? 1 : 0;
    });
}

uint32_t ZelJtag_target_pulsePin(uint32_t handle, uint32_t pin, uint32_t count) {
    return apiCall(handle, [&] {
        std::shared_ptr<Session> s = sessionFor(handle);
        Target &t = openTarget(*s);
        const cable::Pin p = pinOf(pin, true);
        CableUse use(*s);
        t.tap->pulsePin(p, count);
        t.cable->flush();
    });
}

uint32_t ZelJtag_target_waitTime(uint32_t handle, uint32_t us) {
    return apiCall(handle, [&] {
        std::shared_ptr<Session> s = sessionFor(handle);
        Target &t = openTarget(*s);
        Recording recording(*s, t);
        t.tap->wait(us);
    });
}

uint32_t ZelJtag_target_setWaitTimeAndRetries(uint32_t handle, uint32_t us, uint32_t retries) {
    return apiCall(handle, [&] {
        std::shared_ptr<Session> s = sessionFor(handle);
        openTarget(*s);
        s->retryWaitUs = us;
        s->retries = retries;
    });
}

uint32_t ZelJtag_target_sendCommand(uint32_t handle, const char *cmd, const unsigned char *input, int32_t inputLen,
                                    unsigned char *output, uint32_t *outputLen, ZelJtag_ProgressFn progress) {
    return apiCall(handle, [&] {
        std::shared_ptr<Session> s = sessionFor(handle);
        Target &t = openTarget(*s);
        uint32_t &length = outParam(outputLen, "output length");
        const uint32_t capacity = length;
        if (!output && capacity > 0) throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS, "output pointer is null");
        const std::string command = textOf(cmd);
        const std::string in = inputOf(input, inputLen);
        std::string result;
        if (command == "echo")
            result = in;
        else if (command == "version")
            result = VERSION_TEXT;
        else if (command == "chain")
            result = chainText(t);
        else
            throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS,
                          "unknown raw command '" + command + "': echo, version or chain");
        const jtag::Progress report = progressTo(handle, progress, 2);
        if (report) report(0, result.size());
        const uint32_t n = static_cast<uint32_t>(std::min<std::size_t>(result.size(), capacity));
        if (n) std::memcpy(output, result.data(), n);
        length = n;
        if (report) report(result.size(), result.size());
        if (n < result.size())
            s->send(ZEL_MSG_WARNING, "raw command '" + command + "': output cut to " + std::to_string(n) + " of " +
                                         std::to_string(result.size()) + " bytes");
    });
}

uint32_t ZelJtag_target_setOption(uint32_t handle, const char *key, const char *value) {
    return apiCall(handle, [&] {
        std::shared_ptr<Session> s = sessionFor(handle);
        Target &t = openTarget(*s);
        const std::string k = textOf(key), v = textOf(value);
        if (k == "frequency") {
            setFrequency(*s, t, parseFrequency(v));
            t.cable->flush(); // a network cable sends it, and hears back, now
        } else if (k == "svf") {
            if (t.busyWith)
                throw Failure(ZEL_RESULT_CODE_ALREADY_LOCKED,
                              "scan-file output cannot change while a call of session " + std::to_string(t.busyWith) +
                                  " is still running on target '" + t.name + "'");
            // A new file first: when it cannot be made, the old one goes on.
            std::unique_ptr<ScanFile> file = v.empty() ? nullptr : std::make_unique<ScanFile>(v, s->svfTdo);
            if (file) file->frequency(t.kHz);
            s->scanFile = std::move(file);
        } else if (k == "state" || k == "tck_count") {
            throw Failure(ZEL_RESULT_CODE_INVALID_TARGET_OPTION, "target option '" + k + "' is read only");
        } else {
            throw Failure(ZEL_RESULT_CODE_INVALID_TARGET_OPTION,
                          "unknown target option '" + k + "': frequency, state, tck_count or svf");
        }
    });
}

uint32_t ZelJtag_target_getOption(uint32_t handle, const char *key, char *value, uint32_t *valueLen) {
    return apiCall(handle, [&] {
        std::shared_ptr<Session> s = sessionFor(handle);
        const Target &t = openTarget(*s);
        uint32_t &length = outParam(valueLen, "value length");
        const uint32_t capacity = length;
        if (!value && capacity > 0) throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS, "value pointer is null");
        const std::string k = textOf(key);
        std::string v;
        if (k == "frequency")
            v = std::to_string(t.kHz);
        else if (k == "state")
            v = jtag::stateName(t.tap->state());
        else if (k == "tck_count")
            v = std::to_string(t.tap->tckCount());
        else if (k == "svf")
            v = s->scanFile ? s->scanFile->path() : "";
        else
            throw Failure(ZEL_RESULT_CODE_INVALID_TARGET_OPTION,
                          "unknown target option '" + k + "': frequency, state, tck_count or svf");
        const std::size_t n = std::min<std::size_t>(v.size(), capacity);
        if (n) std::memcpy(value, v.data(), n);
        if (n < capacity) value[n] = '\0';
        length = static_cast<uint32_t>(v.size());
    });
}

} // extern "C"
