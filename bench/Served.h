/* Our server with the demo board, on a thread, for the whole run of a
 * benchmark program, speaking the protocol given. */
#ifndef ZEL_BENCH_SERVED_H
#define ZEL_BENCH_SERVED_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "OpenOcd.h"
#include "ZelJtag.h"
#include "server/Server.h"
#include "sim/Board.h"
#include "sim/DemoBoard.h"

class Served {
public:
    explicit Served(zel::server::ProtocolFactory protocol)
        : board_(zel::sim::demoBoard(), true, 10000),
          server_(board_, "127.0.0.1", 0, zel::server::DEFAULT_IDLE_TIMEOUT_MS, protocol) {
        if (pipe(stop_) != 0) std::abort();
        thread_ = std::thread([this] { server_.run(stop_[0]); });
    }
    ~Served() {
        const char c = 's';
        if (write(stop_[1], &c, 1) == 1) thread_.join();
    }
    uint16_t port() const { return server_.port(); }
    /* The server's thread. */
    std::thread &thread() { return thread_; }

private:
    zel::sim::Board board_;
    zel::server::Server server_;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

/* OpenOCD's own speed on a DR shift, in bits per second (0 when it gives no
 * figure): `repeats` drscans of `bits` bits on the demo board's device 0,
 * the others in BYPASS, after one to warm up, timed inside OpenOCD so that
 * its start-up does not count. `openocd` starts it with the adapter and the
 * demo board's TAPs. */
inline double openocdDrscan(const std::string &openocd, long bits, int repeats) {
    const OpenocdScript script("irscan vb_ctrl4.tap 0xf\ndrscan vb_ctrl4.tap " + std::to_string(bits) +
                               " 0\nset t0 [clock milliseconds]\nfor {set i 0} {$i < " + std::to_string(repeats) +
                               "} {incr i} { drscan vb_ctrl4.tap " + std::to_string(bits) +
                               " 0 }\necho \"ms [expr {[clock milliseconds] - $t0}]\"\n");
    const double ms = script.written() ? openocdFigure(openocd + script.run(), "ms") : -1;
    return ms > 0 ? static_cast<double>(bits) * repeats / (ms / 1000.0) : 0;
}

/* The benchmark's run of openocdDrscan (one iteration), skipped when
 * openocd is missing or gives no figure; bits per second, 0 when none. */
inline double timeOpenocdDrscans(benchmark::State &state, const std::string &openocd, int repeats) {
    double bps = 0;
    if (openocdMissing(state)) return bps;
    for (auto _ : state) {
        bps = openocdDrscan(openocd, static_cast<long>(state.range(0)), repeats);
        if (bps <= 0) {
            state.SkipWithError("no timing from openocd");
            break;
        }
        state.SetIterationTime(static_cast<double>(state.range(0)) / bps);
    }
    state.counters["bits/s"] = bps;
    return bps;
}

/* A session with the library's target `kind` opened with the options given,
 * its devices in BYPASS, for DR shifts of `bits` bits that read TDO. */
class LibraryShift {
public:
    LibraryShift(const char *kind, const std::vector<std::string> &optionTexts, uint32_t bits)
        : bits_(bits), tdi_((bits + 7) / 8, 0xA5), tdo_(tdi_.size()) {
        ZelJtag_session_create(nullptr, 0, nullptr, &h_);
        std::vector<const char *> options;
        for (const std::string &o : optionTexts) options.push_back(o.c_str());
        ZelJtag_TargetInfo info;
        open_ = ZelJtag_target_open(h_, kind, nullptr, static_cast<int32_t>(options.size()), options.data(), &info) == 0;
        unsigned char ones[3] = {0xFF, 0xFF, 0xFF}, irOut[3];
        if (open_) ZelJtag_tap_shiftChainIR(h_, 0, 1, nullptr, 18, ones, irOut, nullptr, nullptr);
    }
    ~LibraryShift() { ZelJtag_session_destroy(h_); }
    LibraryShift(const LibraryShift &) = delete;
    LibraryShift &operator=(const LibraryShift &) = delete;

    bool open() const { return open_; }
    /* One shift: its seconds, or -1 when it failed. */
    double once() {
        const auto start = std::chrono::steady_clock::now();
        if (ZelJtag_tap_shiftChainDR(h_, 0, 1, nullptr, bits_, tdi_.data(), tdo_.data(), nullptr, nullptr) != 0)
            return -1;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

private:
    uint32_t h_ = 0, bits_;
    bool open_ = false;
    std::vector<unsigned char> tdi_, tdo_;
};

/* Runs the benchmarks the command line names; false, having said so, when
 * it holds an argument the library does not take. */
inline bool runBenchmarks(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return true;
}

/* A benchmark program's main: runs the benchmarks, then prints on stderr
 * how many times as fast `ours` was as `theirs` (bits/s each, set by the
 * runs; nothing when either is 0). */
inline int runAndCompare(int argc, char **argv, const char *ourName, const double &ours, const char *theirName,
                         const double &theirs) {
    if (!runBenchmarks(argc, argv)) return 1;
    if (ours > 0 && theirs > 0)
        std::fprintf(stderr, "%s %.2f Mbit/s, %s %.2f Mbit/s: %.1f times as fast\n", ourName, ours / 1e6, theirName,
                     theirs / 1e6, ours / theirs);
    return 0;
}

/* The seconds of all shifts and of the quickest. */
struct ShiftTimes {
    double seconds = 0, best = 0;
};

/* The iterations of state, each one link.once(): its seconds, below 0
 * when it failed (the run then stops with `failure`). */
template <class Link> ShiftTimes timeShifts(benchmark::State &state, Link &link, const char *failure) {
    ShiftTimes t;
    for (auto _ : state) {
        const double s = link.once();
        if (s < 0) {
            state.SkipWithError(failure);
            break;
        }
        state.SetIterationTime(s);
        t.seconds += s;
        t.best = t.best > 0 ? std::min(t.best, s) : s;
    }
    return t;
}

/* Times DR shifts of state.range(0) bits that read TDO, through the
 * library's target `kind` opened with the options given (on our server at
 * `port`), its devices in BYPASS: each shift is an iteration. */
inline ShiftTimes timeLibraryShifts(benchmark::State &state, const char *kind,
                                    const std::vector<std::string> &optionTexts) {
    LibraryShift shift(kind, optionTexts, static_cast<uint32_t>(state.range(0)));
    if (!shift.open()) {
        state.SkipWithError((std::string("cannot open the ") + kind + " target").c_str());
        return {};
    }
    return timeShifts(state, shift, "the shift failed");
}

inline ShiftTimes timeLibraryShifts(benchmark::State &state, const char *kind, uint16_t port) {
    return timeLibraryShifts(state, kind, {"port=" + std::to_string(port)});
}

#endif
