/*
 * The library's state behind the ZelJtag_* functions: sessions by handle,
 * targets shared by the sessions that opened the same name, and the one
 * wrapper every function runs its body in.
 *
 * Every call holds one process-wide recursive mutex, so calls from several
 * threads are serialised and a router or progress callback may call back in.
 */
#ifndef ZEL_API_STATE_H
#define ZEL_API_STATE_H

#include <cxxabi.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZelJtag.h"
#include "cable/Cable.h"
#include "db/DeviceDatabase.h"
#include "host/Chain.h"
#include "host/ScanFile.h"
#include "host/TapDriver.h"
#include "sim/Board.h"
#include "util/Failure.h"

namespace zel::api {

struct Target;

struct Session {
    uint32_t handle = 0;
    ZelJtag_MessageRouterFn router = nullptr;
    std::unique_ptr<ScanFile> scanFile; // null while scan-file output is off
    bool svfTdo = false;                // scan files are golden recordings (svf_tdo=1)
    uint32_t retries = 0;               // repeats of a shift whose TDO does not match
    uint64_t retryWaitUs = 0;
    std::shared_ptr<Target> target; // null while no target is open
    db::DeviceDatabase db;          // holds the demo board's devices from the start

    /* Hands a message to the router, if there is one, with the library's
     * lock let go (Unlocked): call it where the call's state can take
     * other calls meanwhile, and hold the session (the router may destroy
     * it). */
    void send(int32_t type, const std::string &text) const;
};

/* One cable and what lies beyond it, shared by every session that opened
 * the same target: the same kind and, for a network cable, the same host
 * and port. */
struct Target {
    std::string name;                 // the kind
    std::string key;                  // what names the target (attachedTarget)
    std::vector<std::string> options; // as given by the open that built it
    std::vector<std::string> settings;  // what a joining open must repeat (CableOptions)
    std::vector<std::string> endpoints; // of a network cable's server
    std::string boardDescription;
    // Calls that drive it end with flush(): a network cable queues
    // requests, and all of a call's must reach the target before it returns.
    std::unique_ptr<cable::Cable> cable;
    std::unique_ptr<jtag::TapDriver> tap; // drives *cable
    jtag::Chain chain; // configured or detected
    uint32_t kHz = 0;
    uint32_t lockHolder = 0; // session handle, 0 free
    int attached = 0;        // sessions that have it open
    uint32_t busyWith = 0;   // session whose call runs callbacks on it
    std::thread::id busyThread; // the thread of that call
};

/* The library's one lock, taken by every call. Recursive, and counted per
 * thread, so that a callback can run with it let go (Unlocked). */
class ApiMutex {
public:
    void lock() {
        mutex_.lock();
        if (depth_++ == 0) holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    void unlock() {
        if (--depth_ == 0) holder_.store(std::thread::id(), std::memory_order_relaxed);
        mutex_.unlock();
    }
    bool try_lock();

private:
    friend class Unlocked;
    // How often the calling thread holds it: 0 unless it is the holder. The
    // count lives here rather than per thread, which every call would look
    // up: only the holder changes it, and holder_ tells who that is.
    int heldHere() const {
        return holder_.load(std::memory_order_relaxed) == std::this_thread::get_id() ? depth_ : 0;
    }
    std::recursive_mutex mutex_;
    int depth_ = 0;
    std::atomic<std::thread::id> holder_{};
};

ApiMutex &apiMutex();

/* Lets go of the library's lock for the life of this object, however often
 * this thread holds it, and takes it again as often when it ends (also when
 * the thread ends inside, unwinding). Around a callback at a point where
 * the call's state can take other calls meanwhile: a callback may wait for
 * another thread that is calling the library (Tcl's synchronous
 * thread::send), and that call must not wait for this one to end. */
class Unlocked {
public:
    Unlocked();
    ~Unlocked();
    Unlocked(const Unlocked &) = delete;
    Unlocked &operator=(const Unlocked &) = delete;

private:
    int held_;
};

/* Null when the handle names no live session. */
std::shared_ptr<Session> findSession(uint32_t handle);
/* A new session with the next handle (1, 2, 3, ... never reused) and the
 * demo board's devices in its database. */
std::shared_ptr<Session> addSession(ZelJtag_MessageRouterFn router);
void removeSession(uint32_t handle);

/* The target with a session attached that has that key or, for a network
 * cable, the same kind and one of those endpoints; else null. */
std::shared_ptr<Target> attachedTarget(const std::string &key, const std::string &kind,
                                       const std::vector<std::string> &endpoints);
void registerTarget(const std::shared_ptr<Target> &target);

/* These throw Failure: code 2 for an unknown handle, 3 when no target is
 * open. */
std::shared_ptr<Session> sessionFor(uint32_t handle);
/* As sessionFor, without a reference: for a call that runs no callback,
 * so that nothing can destroy the session before it returns. The last
 * handle looked up is remembered until its session is removed. */
Session &sessionIn(uint32_t handle);
Target &openTarget(const Session &session);
/* Sets the TCK frequency of the session's open target, `t`: its cable, and
 * the scan file when one is being written. */
void setFrequency(const Session &session, Target &t, uint32_t kHz);

/* Sends the warnings the target's cable gathered to the session's router. */
void passWarnings(const Session &session, Target &target);

/* While it lives, the target's TAP driver reports to the session's
 * scan-file output (if any); at its end the cable's warnings go to the
 * session's router, or are added to `kept` when given (for a target that is
 * not yet ready for other calls while the router runs). */
class Recording {
public:
    Recording(const Session &session, Target &target, std::vector<std::string> *kept = nullptr);
    ~Recording();
    Recording(const Recording &) = delete;
    Recording &operator=(const Recording &) = delete;

private:
    const Session &session_;
    Target &target_;
    jtag::TapObserver *previous_;
    std::vector<std::string> *kept_;
};

/* The session drives its target's cable for one call, recorded. Throws
 * Failure 3 when no target is open, 8 when another session holds the lock
 * or a call with callbacks is under way on the target, 9 when the board has
 * no power. */
class CableUse {
public:
    explicit CableUse(const Session &session);
    /* For a call that runs no callback while it drives the cable: the
     * target is not held, as nothing can close it meanwhile (the cable's
     * warnings at the end go out with the session held). */
    struct NoCallbacks {};
    CableUse(const Session &session, NoCallbacks);

    Target &target() const { return *target_; }
    jtag::TapDriver &tap() const { return *target_->tap; }

private:
    // Held, so that a callback that closes the target mid-call does not
    // pull it away from under the call.
    std::shared_ptr<Target> held_;
    Target *target_;
    Recording recording_;
};

/* Detaches the session from its open target, freeing its lock; the last
 * session to leave a target ends it. */
void closeTarget(Session &session);

/* Marks a target busy for a call that runs callbacks mid-operation. */
class BusyScope {
public:
    BusyScope(Target &target, uint32_t handle);
    /* Wakes the calls of other threads that wait for the target. */
    ~BusyScope();
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;

private:
    Target &target_;
};

/* The status word for a caught failure, after sending its Error message to
 * the router of the session `handle` (or to `router` when given, for
 * failures before a session exists). Called after the catch block has
 * ended: a router may end its thread (see apiCall), and a thread cannot end
 * while an exception is being handled. */
uint32_t reportFailure(uint32_t handle, std::exception_ptr error, ZelJtag_MessageRouterFn router = nullptr);

/* Runs body under the mutex: 0 when it returns, the failure's status word
 * when it throws. A thread that ends itself inside a callback (pthread_exit,
 * as Tcl's thread::exit does) unwinds through the call untouched: that
 * unwinding must not be caught. That unwinding has no C++ object, which
 * the null-reference sanitizer would report at the catch that lets it pass. */
template <class Body> __attribute__((no_sanitize("null"))) uint32_t apiCall(uint32_t handle, Body &&body) {
    std::lock_guard<ApiMutex> lock(apiMutex());
    std::exception_ptr error;
    try {
        body();
        return 0;
    } catch (abi::__forced_unwind &) {
        throw;
    } catch (...) {
        error = std::current_exception();
    }
    return reportFailure(handle, error);
}

/* Progress reports of one operation kind to a library caller's function;
 * empty when fn is null. */
jtag::Progress progressTo(uint32_t handle, ZelJtag_ProgressFn fn, int32_t kind);

/* The simulated board of the session's target, null when none is open or
 * its cable is no in-process board: for tests that inject faults. */
sim::Board *boardOf(uint32_t handle);

} // namespace zel::api

#endif
