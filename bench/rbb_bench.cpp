/* remote_bitbang on loopback: a 1-Mbit DR shift that reads TDO, through our
 * client (the library's remote_bitbang target) and our server with the demo
 * board (its devices in BYPASS), against the floor of the same traffic on
 * the same loopback (3 bytes up and 1 byte down per bit, nothing decoded),
 * each alone and by turns; and OpenOCD's client (its drscan, timed inside
 * OpenOCD) on the same server. The ratios go to stderr at the end.
 *   bench/rbb_bench                      (OpenOCD's row needs openocd) */
#include <benchmark/benchmark.h>

#include <cerrno>
#include <string>
#include <vector>

#include <sys/socket.h>

#include "Floor.h"
#include "Served.h"
#include "ZelJtag.h"
#include "server/Decoder.h"
#include "util/Socket.h"

namespace {

Served &served() {
    static Served s(zel::server::Decoder::make);
    return s;
}

// The floor's far side: answers each read at once, a byte for every three
// it has taken, looking at none of them.
void floorPeer(int fd) {
    std::vector<char> in(1u << 18), out(1u << 18, '1');
    uint64_t taken = 0, answered = 0;
    for (;;) {
        const ssize_t n = recv(fd, in.data(), in.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        taken += static_cast<uint64_t>(n);
        for (uint64_t due; (due = std::min<uint64_t>(taken / 3 - answered, out.size())) > 0; answered += due)
            if (!zel::net::sendAll(fd, out.data(), due)) return;
    }
}

// A cycle as our client sends it: TMS and TDI with TCK low, a read, TCK high.
FloorLink floorLink(uint32_t bits) {
    std::string requests;
    requests.reserve(3 * std::size_t(bits));
    for (uint32_t i = 0; i < bits; ++i) requests += "0R4";
    return FloorLink(floorPeer, std::move(requests), bits);
}

FloorComparison compared;
double ours = 0, theirs = 0; // bits/s, for the ratio with OpenOCD

void BM_Floor(benchmark::State &state) {
    FloorLink floor = floorLink(static_cast<uint32_t>(state.range(0)));
    compared.timeFloor(state, floor);
}

void BM_OurClient(benchmark::State &state) {
    FloorComparison::note(state, timeLibraryShifts(state, "remote_bitbang", served().port()), compared.oursMean,
                          compared.oursBest);
    if (compared.oursMean > 0) ours = static_cast<double>(state.range(0)) / compared.oursMean;
}

void BM_Paired(benchmark::State &state) {
    const auto bits = static_cast<uint32_t>(state.range(0));
    FloorLink floor = floorLink(bits);
    LibraryShift ours("remote_bitbang", {"port=" + std::to_string(served().port())}, bits);
    compared.timePaired(state, floor, ours, served().thread());
}

// OpenOCD's drscan on the same server.
void BM_OpenOcd(benchmark::State &state) {
    const std::string openocd = "timeout 600 openocd -f " ZELTCL_SOURCE_DIR "/examples/openocd-demo-board.cfg -c "
                                "\"remote_bitbang port " +
                                std::to_string(served().port()) + "\"";
    theirs = timeOpenocdDrscans(state, openocd, 3);
}

BENCHMARK(BM_Floor)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OurClient)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMicrosecond);
// Five runs by turns, each on another pair of CPUs: their median judges.
BENCHMARK(BM_Paired)->Arg(1000000)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenOcd)->Arg(1000000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    const int status = runAndCompare(argc, argv, "our client", ours, "OpenOCD", theirs);
    compared.print("remote_bitbang");
    return status;
}
