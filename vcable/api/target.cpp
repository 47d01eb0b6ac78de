/* ZelJtag_target_*: open and close, connection, locks, information. */
#include <string>

#include "ZelJtag.h"
#include "api/Info.h"
#include "api/Known.h"
#include "api/State.h"
#include "sim/BoardOptions.h"
#include "util/Text.h"
#include "cable/RemoteBitbang.h"
#include "host/Detect.h"

using namespace zel;
using namespace zel::api;

namespace {

std::string join(const std::vector<std::string> &items) {
    std::string s;
    for (const std::string &i : items) s += (s.empty() ? "" : " ") + i;
    return s;
}

// The TAP driver on the target's cable. A host examines the chain when it
// connects; a chain it cannot read leaves the configuration empty for the
// script to set or detect.
void attachTap(Target &t, const Session &session, bool examine) {
    t.tap = std::make_unique<jtag::TapDriver>(*t.cable);
    if (examine) {
        if (session.scanFile) session.scanFile->frequency(t.kHz);
        Recording recording(session, t);
        try {
            t.chain = jtag::detectChain(*t.tap, knownDevices(session));
        } catch (const jtag::ChainError &e) {
            session.send(ZEL_MSG_WARNING, std::string("chain not detected at open: ") + e.what());
        }
    }
    t.cable->flush();
}

std::shared_ptr<Target> buildVirtual(const BoardConfig &config, const Session &session) {
    auto t = std::make_shared<Target>();
    t->name = "virtual";
    t->boardOptions = config.options;
    t->kHz = config.kHz;
    t->board = std::make_unique<cable::Board>(config.devices, config.powered, config.kHz);
    t->cable = t->board.get();
    if (config.demo) {
        std::string names;
        for (const jtag::DeviceModel &d : config.devices) names += (names.empty() ? "" : ", ") + d.name;
        t->boardDescription = "demo board: " + names;
    } else {
        const std::size_t n = config.devices.size();
        t->boardDescription =
            "board of " + std::to_string(n) + (n == 1 ? " device" : " devices") + " from the open options";
    }
    attachTap(*t, session, config.powered);
    return t;
}

std::shared_ptr<Target> buildRemote(const RemoteConfig &config, const Session &session) {
    auto t = std::make_shared<Target>();
    t->name = "remote_bitbang";
    t->boardOptions = config.options;
    t->kHz = config.kHz;
    try {
        t->remote = std::make_unique<cable::RemoteBitbang>(config.host, config.port, config.timeoutMs);
    } catch (const cable::ConnectError &e) {
        throw Failure(ZEL_RESULT_CODE_NO_ATTACHED_CABLE, e.what());
    }
    t->cable = t->remote.get();
    t->boardDescription = "remote_bitbang server at " + config.host + ":" + std::to_string(config.port);
    attachTap(*t, session, true);
    return t;
}

} // namespace

extern "C" {

uint32_t ZelJtag_target_open(uint32_t handle, const char *targetName, ZelJtag_ProgressFn progress, int32_t optionCount,
                             const char **options, ZelJtag_TargetInfo *info) {
    return apiCall(handle, [&] {
        std::shared_ptr<Session> s = sessionFor(handle);
        ZelJtag_TargetInfo &record = outParam(info, "target information");
        const std::string name = textOf(targetName);
        if (s->target)
            throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS, "session " + std::to_string(handle) +
                                                                 " already has target '" + s->target->name +
                                                                 "' open: close it first");
        const bool remote = name == "remote_bitbang";
        if (!remote && name != "virtual")
            throw Failure(ZEL_RESULT_CODE_NO_ATTACHED_CABLE,
                          "no target named '" + name + "': the library offers virtual and remote_bitbang");
        const BoardConfig board = remote ? BoardConfig{} : parseBoardOptions(optionCount, options);
        const RemoteConfig link = remote ? parseRemoteOptions(optionCount, options) : RemoteConfig{};
        const std::vector<std::string> &given = remote ? link.options : board.options;
        const jtag::Progress report = progressTo(handle, progress, 1);
        if (report) {
            report(0, 1);
            // The callback may have closed or destroyed what this call uses.
            s = sessionFor(handle);
            if (s->target)
                throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS,
                              "session " + std::to_string(handle) + " opened a target from its own progress callback");
        }
        std::shared_ptr<Target> t = attachedTarget(name);
        if (t) {
            if (!given.empty() && given != t->boardOptions)
                throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS,
                              "target '" + name + "' is open with the options {" + join(t->boardOptions) +
                                  "}: join it with those or none, not {" + join(given) + "}");
        } else {
            t = remote ? buildRemote(link, *s) : buildVirtual(board, *s);
            registerTarget(t);
        }
        s->target = t;
        ++t->attached;
        fillInfo(*s, record);
        if (report) report(1, 1); // the last thing the call does
    });
}

uint32_t ZelJtag_target_close(uint32_t handle) {
    return apiCall(handle, [&] {
        std::shared_ptr<Session> s = sessionFor(handle);
        openTarget(*s);
        closeTarget(*s);
    });
}

uint32_t ZelJtag_target_isConnected(uint32_t handle, uint32_t *connected) {
    return apiCall(handle, [&] {
        std::shared_ptr<Session> s = sessionFor(handle);
        outParam(connected, "connected") = openTarget(*s).cable->connected() ? 1 : 0;
    });
}

uint32_t ZelJtag_target_lock(uint32_t handle, uint32_t msWait, uint32_t *lockValue) {
    return apiCall(handle, [&] {
        std::shared_ptr<Session> s = sessionFor(handle);
        Target &t = openTarget(*s);
        uint32_t &value = outParam(lockValue, "lockValue");
        value = 0;
        if (t.lockHolder == 0 || t.lockHolder == handle) {
            t.lockHolder = handle;
            value = 1;
            return;
        }
        // Nothing else runs while this call holds the library: waiting
        // cannot free the lock, so the virtual clock takes the wait at once.
        t.cable->wait(uint64_t(msWait) * 1000u);
        throw Failure(ZEL_RESULT_CODE_ALREADY_LOCKED, "target '" + t.name + "' is locked by session " +
                                                          std::to_string(t.lockHolder) + " (waited " +
                                                          std::to_string(msWait) + " ms)");
    });
}

uint32_t ZelJtag_target_unlock(uint32_t handle) {
    return apiCall(handle, [&] {
        std::shared_ptr<Session> s = sessionFor(handle);
        Target &t = openTarget(*s);
        if (t.lockHolder != handle)
            throw Failure(ZEL_RESULT_CODE_TARGET_NOT_LOCKED,
                          "session " + std::to_string(handle) + " does not hold the lock of target '" + t.name + "' (" +
                              (t.lockHolder ? "held by session " + std::to_string(t.lockHolder) : std::string("free")) +
                              ")");
        t.lockHolder = 0;
    });
}

uint32_t ZelJtag_target_getLockStatus(uint32_t handle, uint32_t *lockStatus) {
    return apiCall(handle, [&] {
        std::shared_ptr<Session> s = sessionFor(handle);
        const Target &t = openTarget(*s);
        outParam(lockStatus, "lockStatus") = t.lockHolder == 0 ? 0 : t.lockHolder == handle ? 1 : 2;
    });
}

uint32_t ZelJtag_target_cleanLocks(uint32_t handle) {
    return apiCall(handle, [&] {
        std::shared_ptr<Session> s = sessionFor(handle);
        openTarget(*s).lockHolder = 0;
    });
}

uint32_t ZelJtag_target_flush(uint32_t handle) {
    return apiCall(handle, [&] {
        std::shared_ptr<Session> s = sessionFor(handle);
        openTarget(*s).cable->flush();
    });
}

uint32_t ZelJtag_target_getInfo(uint32_t handle, ZelJtag_TargetInfo *info) {
    return apiCall(handle, [&] {
        std::shared_ptr<Session> s = sessionFor(handle);
        openTarget(*s);
        fillInfo(*s, outParam(info, "target information"));
    });
}

} // extern "C"
