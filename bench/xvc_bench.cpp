/* XVC on loopback: a 1-Mbit DR shift that reads TDO, through our xvc client
 * and our zeljtag-xvc-server's serving loop (the demo board, its devices in
 * BYPASS), against the floor of the same traffic on the same loopback: the
 * same shift: commands up (TMS and TDI vectors), a TDO vector down each,
 * pipelined as ours are, with nothing decoded or simulated. Both measured in
 * this run, each alone and by turns.
 *   bench/xvc_bench */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include <unistd.h>

#include "Floor.h"
#include "Served.h"
#include "server/XvcDecoder.h"
#include "util/Socket.h"
#include "util/Xvc.h"

namespace {

Served &served() {
    static Served s(zel::server::XvcDecoder::make);
    return s;
}

// The floor's far side: takes each command whole and sends back a vector of
// the right length, looking at nothing but the bit count.
void floorPeer(int fd) {
    std::vector<char> in(2 * zel::server::XvcDecoder::VECTOR_BYTES), out(zel::server::XvcDecoder::VECTOR_BYTES);
    char head[10];
    while (zel::net::recvAll(fd, head, sizeof head)) {
        const std::size_t bytes = (zel::xvc::getU32(head + 6) + 7) / 8;
        if (!zel::net::recvAll(fd, in.data(), 2 * bytes) || !zel::net::sendAll(fd, out.data(), bytes)) break;
    }
}

// The floor's near side sends the commands our client sends for a shift of
// `bits` bits: full vectors, then the rest.
FloorLink floorLink(uint32_t bits) {
    const std::size_t most = std::size_t(zel::server::XvcDecoder::VECTOR_BYTES) * 8;
    std::string commands;
    std::size_t replyBytes = 0;
    for (std::size_t left = bits; left;) {
        const std::size_t m = std::min<std::size_t>(left, most), bytes = (m + 7) / 8;
        commands.append(zel::xvc::SHIFT);
        zel::xvc::putU32(commands, static_cast<uint32_t>(m));
        commands.append(2 * bytes, '\x5A');
        replyBytes += bytes;
        left -= m;
    }
    return FloorLink(floorPeer, std::move(commands), replyBytes);
}

FloorComparison compared;

void BM_Floor(benchmark::State &state) {
    FloorLink floor = floorLink(static_cast<uint32_t>(state.range(0)));
    compared.timeFloor(state, floor);
}

void BM_OurClient(benchmark::State &state) {
    FloorComparison::note(state, timeLibraryShifts(state, "xvc", served().port()), compared.oursMean,
                          compared.oursBest);
}

void BM_Paired(benchmark::State &state) {
    const auto bits = static_cast<uint32_t>(state.range(0));
    FloorLink floor = floorLink(bits);
    LibraryShift ours("xvc", {"port=" + std::to_string(served().port())}, bits);
    compared.timePaired(state, floor, ours, served().thread());
}

BENCHMARK(BM_Floor)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OurClient)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMicrosecond);
// Five runs by turns, each on another pair of CPUs: their median judges.
BENCHMARK(BM_Paired)->Arg(1000000)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    if (!runBenchmarks(argc, argv)) return 1;
    compared.print("xvc");
    return 0;
}
