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

#include "ZelJtag.h"
#include "server/Server.h"
#include "sim/Board.h"
#include "sim/DemoBoard.h"

class Served {
public:
    explicit Served(zel::server::ProtocolFactory protocol)
        : board_(zel::sim::demoBoard(), true, 10000), server_(board_, "127.0.0.1", 0, zel::server::DEFAULT_IDLE_TIMEOUT_MS, protocol) {
        if (pipe(stop_) != 0) std::abort();
        thread_ = std::thread([this] { server_.run(stop_[0]); });
    }
    ~Served() {
        const char c = 's';
        if (write(stop_[1], &c, 1) == 1) thread_.join();
    }
    uint16_t port() const { return server_.port(); }

private:
    zel::sim::Board board_;
    zel::server::Server server_;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

/* Runs an OpenOCD command line and returns N from the first line "ms N" it
 * prints (its script times itself), or -1 when there is none. */
inline long openocdMilliseconds(const std::string &command) {
    long ms = -1;
    FILE *p = popen(command.c_str(), "r");
    char line[512];
    while (p && fgets(line, sizeof line, p))
        if (std::sscanf(line, "ms %ld", &ms) == 1) break;
    while (p && fgets(line, sizeof line, p)) {
    }
    if (p) pclose(p);
    return ms;
}

/* Times DR shifts of state.range(0) bits that read TDO, through the
 * library's target `kind` on our server at `port`, its devices in BYPASS:
 * each shift is an iteration. The seconds of all and of the quickest. */
struct ShiftTimes {
    double seconds = 0, best = 0;
};
inline ShiftTimes timeLibraryShifts(benchmark::State &state, const char *kind, uint16_t port) {
    ShiftTimes t;
    const auto bits = static_cast<uint32_t>(state.range(0));
    uint32_t h = 0;
    ZelJtag_session_create(nullptr, 0, nullptr, &h);
    const std::string option = "port=" + std::to_string(port);
    const char *options[] = {option.c_str()};
    ZelJtag_TargetInfo info;
    if (ZelJtag_target_open(h, kind, nullptr, 1, options, &info) != 0) {
        state.SkipWithError((std::string("cannot open the ") + kind + " target").c_str());
        ZelJtag_session_destroy(h);
        return t;
    }
    unsigned char ones[3] = {0xFF, 0xFF, 0xFF}, irOut[3];
    ZelJtag_tap_shiftChainIR(h, 0, 1, nullptr, 18, ones, irOut, nullptr, nullptr);
    std::vector<unsigned char> tdi((bits + 7) / 8, 0xA5), tdo(tdi.size());
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (ZelJtag_tap_shiftChainDR(h, 0, 1, nullptr, bits, tdi.data(), tdo.data(), nullptr, nullptr) != 0) {
            state.SkipWithError("the shift failed");
            break;
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(s);
        t.seconds += s;
        t.best = t.best > 0 ? std::min(t.best, s) : s;
    }
    ZelJtag_session_destroy(h);
    return t;
}

#endif
