/* ZelJtag_svf_play: an SVF file played on the session's open target. */
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "ZelJtagSvf.h"
#include "api/State.h"
#include "util/Options.h"
#include "util/Text.h"
#include "host/SvfPlayer.h"

using namespace zel;
using namespace zel::api;

namespace {

uint32_t codeOf(svf::PlayError::Kind kind) {
    switch (kind) {
    case svf::PlayError::Kind::Malformed:
    case svf::PlayError::Kind::NotAFile: return ZEL_RESULT_CODE_INVALID_ARGUMENTS;
    case svf::PlayError::Kind::Speed: return ZEL_RESULT_CODE_INVALID_TARGET_SPEED;
    case svf::PlayError::Kind::Memory: return ZEL_RESULT_CODE_UNKNOWN_ERROR;
    default: return ZEL_RESULT_CODE_READ_WRITE_ERROR;
    }
}

// FREQUENCY is the fastest the file allows: above the cable's top speed the
// cable runs at its top speed; below its lowest it cannot obey.
uint32_t kHzFor(double hz) {
    if (hz < 1000.0) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", hz);
        throw std::out_of_range(std::string("FREQUENCY ") + text + " HZ is below the cable's lowest, 1 kHz");
    }
    return hz >= MAX_KHZ * 1000.0 ? MAX_KHZ : static_cast<uint32_t>(hz / 1000.0);
}

} // namespace

extern "C" uint32_t ZelJtag_svf_play(uint32_t handle, const char *path, ZelJtag_ProgressFn progress,
                                     ZelJtag_SvfResult *result) {
    ZelJtag_SvfResult unused;
    ZelJtag_SvfResult &r = result ? *result : unused;
    r = ZelJtag_SvfResult{};
    const auto start = std::chrono::steady_clock::now();
    svf::PlayStats stats;
    const uint32_t status = apiCall(handle, [&] {
        try {
            std::shared_ptr<Session> s = sessionFor(handle);
            Target &t = openTarget(*s);
            if (!path || !*path) throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS, "SVF file path is empty");
            CableUse use(*s);
            BusyScope busy(t, handle);
            svf::PlayHooks hooks;
            hooks.progress = progressTo(handle, progress, ZEL_PROGRESS_SVF_PLAY);
            hooks.frequency = [&](double hz) {
                if (hz == 0) return; // "as fast as it goes": the cable's own speed
                setFrequency(*s, t, kHzFor(hz));
            };
            try {
                svf::play(use.tap(), path, hooks, stats);
            } catch (const svf::PlayError &e) {
                r.line = e.line();
                throw Failure(codeOf(e.kind()), e.what());
            }
            t.cable->flush();
        } catch (const std::exception &e) {
            copyText(e.what(), r.message, sizeof r.message);
            throw;
        }
    });
    r.scans = stats.scans;
    r.checkedBits = stats.checkedBits;
    r.elapsedMicroseconds = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
    return status;
}
