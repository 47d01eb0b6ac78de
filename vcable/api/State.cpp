#include "api/State.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <stdexcept>

#include "cable/Virtual.h"
#include "sim/DemoBoard.h"

namespace zel::api {

namespace {

struct Registry {
    std::map<uint32_t, std::shared_ptr<Session>> sessions;
    std::map<std::string, std::weak_ptr<Target>> targets;
    uint32_t nextHandle = 1;
    // The session sessionIn() found last (handle 0 is never given).
    uint32_t lastHandle = 0;
    Session *last = nullptr;
};

Registry &registry() {
    static Registry r;
    return r;
}

} // namespace

bool ApiMutex::try_lock() {
    if (!mutex_.try_lock()) return false;
    if (depth_++ == 0) holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
}

ApiMutex &apiMutex() {
    static ApiMutex m;
    return m;
}

Unlocked::Unlocked() : held_(apiMutex().heldHere()) {
    ApiMutex &m = apiMutex();
    if (!held_) return;
    // Another thread may take it as soon as it is let go.
    m.depth_ = 0;
    m.holder_.store(std::thread::id(), std::memory_order_relaxed);
    for (int i = 0; i < held_; ++i) m.mutex_.unlock();
}

Unlocked::~Unlocked() {
    if (!held_) return;
    ApiMutex &m = apiMutex();
    for (int i = 0; i < held_; ++i) m.mutex_.lock();
    m.depth_ = held_;
    m.holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void Session::send(int32_t type, const std::string &text) const {
    if (!router) return;
    // A router may wait for another thread that is calling the library
    // (Tcl's synchronous thread::send), as a progress callback may.
    Unlocked unlocked;
    router(handle, type, text.c_str());
}

std::shared_ptr<Session> findSession(uint32_t handle) {
    auto &s = registry().sessions;
    auto it = s.find(handle);
    return it == s.end() ? nullptr : it->second;
}

std::shared_ptr<Session> addSession(ZelJtag_MessageRouterFn router) {
    Registry &r = registry();
    if (r.nextHandle == 0) throw Failure(ZEL_RESULT_CODE_UNKNOWN_ERROR, "no session handles left in this process");
    auto s = std::make_shared<Session>();
    for (const bsdl::Device &d : sim::demoDevices()) s->db.addBsdl(d);
    s->handle = r.nextHandle;
    s->router = router;
    r.sessions[s->handle] = s;
    ++r.nextHandle; // wraps to 0 after the last handle, which is never given
    return s;
}

void removeSession(uint32_t handle) {
    Registry &r = registry();
    if (r.lastHandle == handle) {
        r.lastHandle = 0;
        r.last = nullptr;
    }
    r.sessions.erase(handle);
}

std::shared_ptr<Target> attachedTarget(const std::string &key, const std::string &kind,
                                       const std::vector<std::string> &endpoints) {
    for (const auto &entry : registry().targets) {
        std::shared_ptr<Target> target = entry.second.lock();
        if (!target || target->attached <= 0) continue;
        if (entry.first == key) return target;
        if (target->name == kind)
            for (const std::string &e : endpoints)
                if (std::find(target->endpoints.begin(), target->endpoints.end(), e) != target->endpoints.end())
                    return target;
    }
    return nullptr;
}

void registerTarget(const std::shared_ptr<Target> &target) { registry().targets[target->key] = target; }

std::shared_ptr<Session> sessionFor(uint32_t handle) {
    std::shared_ptr<Session> s = findSession(handle);
    if (!s)
        throw Failure(ZEL_RESULT_CODE_INVALID_HANDLE,
                      "session handle " + std::to_string(handle) + " unknown: never created or already destroyed");
    return s;
}

Session &sessionIn(uint32_t handle) {
    Registry &r = registry();
    if (handle == 0 || handle != r.lastHandle) {
        Session &s = *sessionFor(handle); // the registry holds it
        r.lastHandle = handle;
        r.last = &s;
    }
    return *r.last;
}

Target &openTarget(const Session &session) {
    if (!session.target)
        throw Failure(ZEL_RESULT_CODE_TARGET_NOT_OPEN,
                      "session " + std::to_string(session.handle) + " has no open target");
    return *session.target;
}

void setFrequency(const Session &session, Target &t, uint32_t kHz) {
    if (session.scanFile) session.scanFile->frequency(kHz);
    t.kHz = kHz;
    t.cable->setFrequency(kHz);
}

namespace {

// Ends of busy calls, counted: a call of another thread that waits for a
// busy target sleeps until the count moves on.
std::mutex &busyMutex() {
    static std::mutex m;
    return m;
}
std::condition_variable &busyEnded() {
    static std::condition_variable c;
    return c;
}
uint64_t busyEnds = 0; // guarded by busyMutex

Target &checkedForCable(const Session &session) {
    for (;;) {
        Target &busy = openTarget(session);
        if (!busy.busyWith) break;
        if (busy.busyThread == std::this_thread::get_id())
            throw Failure(ZEL_RESULT_CODE_ALREADY_LOCKED, "target '" + busy.name + "' is busy with a call of session " +
                                                              std::to_string(busy.busyWith) +
                                                              " that is still running (called again from a callback)");
        // A call of another thread is half done on this target and runs a
        // callback meanwhile: wait for its end, as for the library's lock.
        const std::shared_ptr<Session> kept = findSession(session.handle);
        uint64_t seen;
        {
            std::lock_guard<std::mutex> hold(busyMutex());
            seen = busyEnds; // it can only move on under the library's lock, held here
        }
        {
            Unlocked unlocked;
            std::unique_lock<std::mutex> hold(busyMutex());
            busyEnded().wait(hold, [&] { return busyEnds != seen; });
        }
        if (!findSession(session.handle))
            throw Failure(ZEL_RESULT_CODE_INVALID_HANDLE, "session " + std::to_string(session.handle) +
                                                              " was destroyed while its call waited for its target");
    }
    Target &t = openTarget(session);
    if (t.lockHolder && t.lockHolder != session.handle)
        throw Failure(ZEL_RESULT_CODE_ALREADY_LOCKED,
                      "target '" + t.name + "' is locked by session " + std::to_string(t.lockHolder));
    if (!t.cable->powered())
        throw Failure(ZEL_RESULT_CODE_NO_TARGET_POWER, "target '" + t.name + "' has no power (opened with power=off)");
    return t;
}

} // namespace

BusyScope::BusyScope(Target &target, uint32_t handle) : target_(target) {
    target_.busyWith = handle;
    target_.busyThread = std::this_thread::get_id();
}

BusyScope::~BusyScope() {
    target_.busyWith = 0;
    target_.busyThread = std::thread::id();
    {
        std::lock_guard<std::mutex> hold(busyMutex());
        ++busyEnds;
    }
    busyEnded().notify_all();
}

void passWarnings(const Session &session, Target &target) {
    if (!target.cable->hasWarnings()) return;
    const std::vector<std::string> warnings = target.cable->takeWarnings();
    if (warnings.empty()) return;
    // A router may destroy the session: a call that holds no reference to
    // it (a shift without progress) has it held while they go out.
    const std::shared_ptr<Session> held = findSession(session.handle);
    for (const std::string &w : warnings)
        if (held) held->send(ZEL_MSG_WARNING, w);
}

Recording::Recording(const Session &session, Target &target, std::vector<std::string> *kept)
    : session_(session), target_(target), previous_(target.tap->observer()), kept_(kept) {
    target_.tap->setObserver(session.scanFile.get());
}

Recording::~Recording() {
    target_.tap->setObserver(previous_);
    try {
        if (!target_.cable->hasWarnings()) return;
        if (kept_) {
            for (std::string &w : target_.cable->takeWarnings()) kept_->push_back(std::move(w));
            return;
        }
        passWarnings(session_, target_);
    } catch (...) {
        // A router that throws must not end the process from a destructor.
    }
}

CableUse::CableUse(const Session &session)
    : held_(session.target), target_(&checkedForCable(session)), recording_(session, *target_) {}

CableUse::CableUse(const Session &session, NoCallbacks)
    : target_(&checkedForCable(session)), recording_(session, *target_) {}

void closeTarget(Session &session) {
    Target &t = *session.target;
    if (t.lockHolder == session.handle) t.lockHolder = 0;
    --t.attached;
    session.target.reset();
}

// no_sanitize: see apiCall.
__attribute__((no_sanitize("null"))) uint32_t reportFailure(uint32_t handle, std::exception_ptr error,
                                                            ZelJtag_MessageRouterFn router) {
    Failure failure = failureOf(error);
    try {
        std::rethrow_exception(error);
    } catch (const svf::WriteError &) {
        // Reported once; the output then stops, so that the session can go
        // on (and start output again) instead of failing every later call.
        if (std::shared_ptr<Session> s = findSession(handle); s && s->scanFile && !(s->target && s->target->busyWith)) {
            s->scanFile.reset();
            failure = Failure(failure.code(), std::string(failure.what()) + "; scan-file output stopped");
        }
    } catch (...) {
    }
    try {
        const std::shared_ptr<Session> s = router ? nullptr : findSession(handle);
        // The call is over: other threads may go on while the router runs.
        Unlocked unlocked;
        if (router)
            router(handle, ZEL_MSG_ERROR, failure.what());
        else if (s)
            s->send(ZEL_MSG_ERROR, failure.what());
    } catch (abi::__forced_unwind &) {
        throw; // the thread ends from its router: see apiCall
    } catch (...) {
        // A router that throws must not turn a failure into a crash.
    }
    return failureStatus(failure.code());
}

jtag::Progress progressTo(uint32_t handle, ZelJtag_ProgressFn fn, int32_t kind) {
    if (!fn) return {};
    return [handle, fn, kind](uint64_t done, uint64_t total) {
        // The callback takes 32-bit signed counts: scale long operations.
        while (total > INT32_MAX) {
            done >>= 1;
            total >>= 1;
        }
        // Every call that reports progress holds what it uses, and marks a
        // target busy while a scan is half done (BusyScope).
        Unlocked unlocked;
        (void)fn(handle, static_cast<int32_t>(done), static_cast<int32_t>(total), kind);
    };
}

sim::Board *boardOf(uint32_t handle) {
    std::lock_guard<ApiMutex> lock(apiMutex());
    std::shared_ptr<Session> s = findSession(handle);
    auto *cable = s && s->target ? dynamic_cast<cable::VirtualCable *>(s->target->cable.get()) : nullptr;
    return cable ? &cable->board() : nullptr;
}

} // namespace zel::api
