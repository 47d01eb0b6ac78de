/* ZelJtag_target_*: open and close, connection, locks, information. */
#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "ZelJtag.h"
#include "api/Info.h"
#include "api/Known.h"
#include "api/State.h"
#include "cable/Registry.h"
#include "cable/Virtual.h"
#include "host/Detect.h"
#include "util/Text.h"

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
// script to set or detect. The warnings of the examination are added to
// `warnings`, in their order, for the open to send once the target is
// attached: a router that lets other threads in meanwhile must find it whole.
void attachTap(Target &t, const Session &session, std::vector<std::string> &warnings) {
    t.tap = std::make_unique<jtag::TapDriver>(*t.cable);
    std::vector<std::string> quirks; // after the cable's own, once it is flushed
    if (t.cable->powered()) {
        if (session.scanFile) session.scanFile->frequency(t.kHz);
        Recording recording(session, t, &warnings);
        try {
            t.chain = jtag::detectChain(*t.tap, knownDevices(session),
                                        [&](const std::string &q) { quirks.push_back(q); });
        } catch (const jtag::ChainError &e) {
            quirks.push_back(std::string("chain not detected at open: ") + e.what());
        }
    }
    t.cable->flush();
    warnings.insert(warnings.end(), quirks.begin(), quirks.end());
    for (std::string &w : t.cable->takeWarnings()) warnings.push_back(std::move(w));
}

std::shared_ptr<Target> build(const cable::CableKind &kind, const cable::CableOptions &options,
                              const std::string &key, const Session &session, std::vector<std::string> &warnings) {
    auto t = std::make_shared<Target>();
    t->name = kind.name;
    t->key = key;
    t->options = options.given;
    t->settings = options.settings;
    t->endpoints = options.endpoints;
    t->kHz = options.kHz;
    t->boardDescription = options.description;
    t->cable = kind.open(options);
    attachTap(*t, session, warnings);
    return t;
}

const cable::CableKind &kindNamed(const std::string &name) {
    if (const cable::CableKind *k = cable::findCableKind(name)) return *k;
    std::string names;
    const auto &kinds = cable::cableKinds();
    for (std::size_t i = 0; i < kinds.size(); ++i)
        names += std::string(i == 0 ? "" : i + 1 == kinds.size() ? " and " : ", ") + kinds[i].name;
    throw Failure(ZEL_RESULT_CODE_NO_ATTACHED_CABLE, "no target named '" + name + "': the library offers " + names);
}

} // namespace

extern "C" {

uint32_t ZelJtag_target_open(uint32_t handle, const char *targetName, ZelJtag_ProgressFn progress, int32_t optionCount,
                             const char **optionTexts, ZelJtag_TargetInfo *info) {
    // The options are parsed before the library's lock is taken: the BSDL
    // files they name are read then, holding up no other thread's call. A
    // failure waits for its turn among the checks below.
    std::unique_ptr<cable::CableOptions> parsed;
    std::exception_ptr parseFailure;
    if (const cable::CableKind *k = targetName ? cable::findCableKind(targetName) : nullptr) {
        try {
            parsed = k->parse(optionCount, optionTexts);
        } catch (...) {
            parseFailure = std::current_exception();
        }
    }
    return apiCall(handle, [&] {
        std::shared_ptr<Session> s = sessionFor(handle);
        ZelJtag_TargetInfo &record = outParam(info, "target information");
        const std::string name = textOf(targetName);
        if (s->target)
            throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS, "session " + std::to_string(handle) +
                                                                 " already has target '" + s->target->name +
                                                                 "' open: close it first");
        const cable::CableKind &kind = kindNamed(name);
        if (parseFailure) std::rethrow_exception(parseFailure);
        const std::unique_ptr<cable::CableOptions> options = std::move(parsed);
        const std::string key = options->address.empty() ? name : name + "@" + options->address;
        const jtag::Progress report = progressTo(handle, progress, 1);
        if (report) {
            report(0, 1);
            // The callback may have closed or destroyed what this call uses.
            s = sessionFor(handle);
            if (s->target)
                throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS,
                              "session " + std::to_string(handle) + " opened a target from its own progress callback");
        }
        std::shared_ptr<Target> t = attachedTarget(key, name, options->endpoints);
        if (t && !options->settings.empty() && options->settings != t->settings)
            throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS,
                          "target '" + name + "' is open with the options {" + join(t->options) +
                              "}: join it with those or none, not {" + join(options->given) + "}");
        // The devices of bsdl= options join the session's database, as the
        // demo board's do, before the open examines the chain; a failed
        // open takes them back.
        const db::DeviceDatabase before = s->db;
        std::vector<std::string> warnings;
        std::exception_ptr failed;
        try {
            if (const auto *v = dynamic_cast<const cable::VirtualOptions *>(options.get()))
                for (const bsdl::Device &d : v->board.described)
                    if (d.irLength <= jtag::MAX_IR_LENGTH) s->db.addBsdl(d); // else the board refuses it
            if (!t) {
                t = build(kind, *options, key, *s, warnings);
                registerTarget(t);
            }
        } catch (...) {
            failed = std::current_exception();
        }
        // Out of the catch block: a router may end its thread (see apiCall).
        if (failed) {
            s->db = before;
            for (const std::string &w : warnings) s->send(ZEL_MSG_WARNING, w);
            std::rethrow_exception(failed);
        }
        s->target = t;
        ++t->attached;
        fillInfo(*s, record);
        for (const std::string &w : warnings) s->send(ZEL_MSG_WARNING, w);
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
        auto take = [&](Target &target) {
            if (target.lockHolder != 0 && target.lockHolder != handle) return false;
            target.lockHolder = handle;
            value = 1;
            return true;
        };
        if (take(t)) return;
        if (dynamic_cast<cable::VirtualCable *>(t.cable.get())) {
            // Virtual time: the wait passes at once, and nothing else runs
            // while this call holds the library, so it frees nothing.
            t.cable->wait(uint64_t(msWait) * 1000u);
        } else {
            // A real target really waits, with the library let go: the
            // holder, on another thread, may unlock or close meanwhile.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(msWait);
            while (std::chrono::steady_clock::now() < deadline) {
                {
                    Unlocked unlocked;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                if (take(openTarget(*s))) return;
            }
        }
        throw Failure(ZEL_RESULT_CODE_ALREADY_LOCKED, "target '" + t.name + "' is locked by session " +
                                                          std::to_string(openTarget(*s).lockHolder) + " (waited " +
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
