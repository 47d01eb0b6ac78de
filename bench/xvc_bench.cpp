/* XVC on loopback: a 1-Mbit DR shift that reads TDO, through our xvc client
 * and our zeljtag-xvc-server's serving loop (the demo board, its devices in
 * BYPASS), against the floor of the same traffic on the same loopback: the
 * same shift: commands up (TMS and TDI vectors), a TDO vector down each,
 * pipelined as ours are, with nothing decoded or simulated. Both measured in
 * this run, each alone and by turns.
 *   bench/xvc_bench */
#include <benchmark/benchmark.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Served.h"
#include "ZelJtag.h"
#include "server/XvcDecoder.h"
#include "util/Socket.h"
#include "util/Xvc.h"

namespace {

Served &served() {
    static Served s(zel::server::XvcDecoder::make);
    return s;
}

using zel::net::recvAll;
using zel::net::sendAll;

// The floor's far side: takes each command whole and sends back a vector of
// the right length, looking at nothing but the bit count.
void floorPeer(int listener) {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    const int one = 1; // as our server: no delay for small segments
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<char> in(2 * zel::server::XvcDecoder::VECTOR_BYTES), out(zel::server::XvcDecoder::VECTOR_BYTES);
    char head[10];
    while (recvAll(fd, head, sizeof head)) {
        const std::size_t bytes = (zel::xvc::getU32(head + 6) + 7) / 8;
        if (!recvAll(fd, in.data(), 2 * bytes) || !sendAll(fd, out.data(), bytes)) break;
    }
    close(fd);
}

// Per shift: the mean and the best of each run; and the median ratio of
// shifts taken by turns, the comparison a shared machine disturbs least.
double oursSeconds = 0, floorSeconds = 0, oursBest = 0, floorBest = 0, pairedRatio = 0;

void note(benchmark::State &state, double seconds, double best, double &mean, double &bestOut) {
    if (state.iterations()) mean = seconds / static_cast<double>(state.iterations());
    bestOut = best;
    state.counters["bits/s"] = mean > 0 ? static_cast<double>(state.range(0)) / mean : 0;
    state.counters["best_us"] = best * 1e6;
}

void BM_OurClient(benchmark::State &state) {
    const ShiftTimes t = timeLibraryShifts(state, "xvc", served().port());
    note(state, t.seconds, t.best, oursSeconds, oursBest);
}

// The floor's near side: the commands our client sends for a shift of
// `bits` bits (full vectors, then the rest), sent and answered on loopback
// as ours are, pipelined.
class FloorLink {
public:
    explicit FloorLink(uint32_t bits) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listener_, 1) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &length) != 0)
            return;
        peer_ = std::thread(floorPeer, listener_);
        link_ = zel::net::connectTcp("floor", "127.0.0.1", ntohs(a.sin_port), 5000);
        const std::size_t most = std::size_t(zel::server::XvcDecoder::VECTOR_BYTES) * 8;
        for (std::size_t left = bits; left;) {
            const std::size_t m = std::min<std::size_t>(left, most), bytes = (m + 7) / 8;
            commands_.append(zel::xvc::SHIFT);
            zel::xvc::putU32(commands_, static_cast<uint32_t>(m));
            commands_.append(2 * bytes, '\x5A');
            replyBytes_ += bytes;
            left -= m;
        }
        in_.resize(replyBytes_);
    }
    ~FloorLink() {
        link_.close();
        if (peer_.joinable()) peer_.join();
        close(listener_);
    }
    FloorLink(const FloorLink &) = delete;
    FloorLink &operator=(const FloorLink &) = delete;

    bool open() const { return static_cast<bool>(link_); }
    /* One shift's traffic: its seconds, or -1 when the peer stopped. */
    double once() {
        const auto start = std::chrono::steady_clock::now();
        std::size_t sent = 0, got = 0;
        while (got < replyBytes_) {
            pollfd p{link_.fd(), static_cast<short>(POLLIN | (sent < commands_.size() ? POLLOUT : 0)), 0};
            if (poll(&p, 1, 5000) <= 0) return -1;
            if (p.revents & POLLIN) {
                const ssize_t k = recv(link_.fd(), in_.data() + got, replyBytes_ - got, 0);
                if (k > 0) got += static_cast<std::size_t>(k);
            }
            if ((p.revents & POLLOUT) && sent < commands_.size()) {
                const ssize_t k = send(link_.fd(), commands_.data() + sent, commands_.size() - sent, MSG_NOSIGNAL);
                if (k > 0) sent += static_cast<std::size_t>(k);
            }
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

private:
    int listener_ = -1;
    std::thread peer_;
    zel::net::Socket link_;
    std::string commands_;
    std::size_t replyBytes_ = 0;
    std::vector<char> in_;
};

void BM_Floor(benchmark::State &state) {
    FloorLink floor(static_cast<uint32_t>(state.range(0)));
    if (!floor.open()) {
        state.SkipWithError("cannot listen on loopback");
        return;
    }
    const ShiftTimes t = timeShifts(state, floor, "the floor's peer stopped");
    note(state, t.seconds, t.best, floorSeconds, floorBest);
}

// Ours and the floor by turns, a shift each an iteration, so that both see
// the same load on a shared machine: the median of the ratios of each pair.
void BM_Paired(benchmark::State &state) {
    const auto bits = static_cast<uint32_t>(state.range(0));
    FloorLink floor(bits);
    LibraryShift ours("xvc", {"port=" + std::to_string(served().port())}, bits);
    if (!floor.open() || !ours.open()) {
        state.SkipWithError("cannot open the floor's link or the xvc target");
        return;
    }
    std::vector<double> ratios;
    for (auto _ : state) {
        const double f = floor.once(), o = ours.once();
        if (f <= 0 || o < 0) {
            state.SkipWithError("a shift failed");
            break;
        }
        state.SetIterationTime(f + o);
        ratios.push_back(o / f);
    }
    if (ratios.empty()) return;
    std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
    pairedRatio = ratios[ratios.size() / 2];
    state.counters["ratio_median"] = pairedRatio;
}

BENCHMARK(BM_Floor)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OurClient)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Paired)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (floorSeconds > 0 && oursSeconds > 0)
        std::fprintf(stderr, "xvc: ours / floor = %.2fx the mean time, %.2fx the best, %.2fx paired\n",
                     oursSeconds / floorSeconds, oursBest / floorBest, pairedRatio);
    return 0;
}
