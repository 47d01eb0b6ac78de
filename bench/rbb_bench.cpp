/* remote_bitbang on loopback: bits per second of a long DR shift that reads
 * TDO, through our client (the library's remote_bitbang target) and through
 * OpenOCD's (its drscan, timed inside OpenOCD), both against our server with
 * the demo board, its devices in BYPASS. The ratio goes to stderr at the end.
 *   bench/rbb_bench                      (OpenOCD's row needs openocd) */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "Served.h"
#include "ZelJtag.h"

namespace {

Served &served() {
    static Served s(zel::server::Decoder::make);
    return s;
}

double ours = 0, theirs = 0; // bits/s, for the ratio

void BM_OurClient(benchmark::State &state) {
    const ShiftTimes t = timeLibraryShifts(state, "remote_bitbang", served().port());
    const auto bits = static_cast<uint32_t>(state.range(0));
    if (t.seconds > 0) ours = static_cast<double>(bits) * static_cast<double>(state.iterations()) / t.seconds;
    state.counters["bits/s"] = ours;
    // Set beside the loopback floor's best (bench/loopback_floor.c).
    state.counters["best_us"] = t.best * 1e6;
}
BENCHMARK(BM_OurClient)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);

// OpenOCD's drscan on the same server.
void BM_OpenOcd(benchmark::State &state) {
    const std::string openocd = "timeout 600 openocd -f " ZELTCL_SOURCE_DIR "/examples/openocd-demo-board.cfg -c "
                                "\"remote_bitbang port " +
                                std::to_string(served().port()) + "\"";
    theirs = timeOpenocdDrscans(state, openocd, 3);
}
BENCHMARK(BM_OpenOcd)->Arg(1000000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) { return runAndCompare(argc, argv, "our client", ours, "OpenOCD", theirs); }
