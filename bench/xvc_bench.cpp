/* XVC on loopback: a 1-Mbit DR shift that reads TDO, through our xvc client
 * and our zeljtag-xvc-server's serving loop (the demo board, its devices in
 * BYPASS), against the floor of the same traffic on the same loopback: the
 * same shift: commands up (TMS and TDI vectors), a TDO vector down each,
 * pipelined as ours are, with nothing decoded or simulated. Both measured in
 * this run.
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

bool sendAll(int fd, const char *data, std::size_t n) {
    while (n) {
        const ssize_t k = send(fd, data, n, MSG_NOSIGNAL);
        if (k <= 0) return false;
        data += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

bool recvAll(int fd, char *data, std::size_t n) {
    while (n) {
        const ssize_t k = recv(fd, data, n, 0);
        if (k <= 0) return false;
        data += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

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

// Per shift: the mean and the best of the run. The best is what the
// machine gives when nothing else runs on it, the fairer comparison on a
// shared machine.
double oursSeconds = 0, floorSeconds = 0, oursBest = 0, floorBest = 0;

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

void BM_Floor(benchmark::State &state) {
    const auto bits = static_cast<uint32_t>(state.range(0));
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&a), &length) != 0) {
        state.SkipWithError("cannot listen on loopback");
        close(listener);
        return;
    }
    std::thread peer(floorPeer, listener);
    zel::net::Socket s = zel::net::connectTcp("floor", "127.0.0.1", ntohs(a.sin_port), 5000);
    // The commands our client sends for the shift: full vectors, then the rest.
    const std::size_t most = std::size_t(zel::server::XvcDecoder::VECTOR_BYTES) * 8;
    std::string commands;
    std::size_t replyBytes = 0;
    for (std::size_t left = bits; left;) {
        const std::size_t m = std::min(left, most), bytes = (m + 7) / 8;
        commands.append(zel::xvc::SHIFT);
        zel::xvc::putU32(commands, static_cast<uint32_t>(m));
        commands.append(2 * bytes, '\x5A');
        replyBytes += bytes;
        left -= m;
    }
    std::vector<char> in(replyBytes);
    double seconds = 0, best = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::size_t sent = 0, got = 0;
        while (got < replyBytes) {
            pollfd p{s.fd(), static_cast<short>(POLLIN | (sent < commands.size() ? POLLOUT : 0)), 0};
            if (poll(&p, 1, 5000) <= 0) {
                state.SkipWithError("the floor's peer stopped");
                break;
            }
            if (p.revents & POLLIN) {
                const ssize_t k = recv(s.fd(), in.data() + got, replyBytes - got, 0);
                if (k > 0) got += static_cast<std::size_t>(k);
            }
            if ((p.revents & POLLOUT) && sent < commands.size()) {
                const ssize_t k = send(s.fd(), commands.data() + sent, commands.size() - sent, MSG_NOSIGNAL);
                if (k > 0) sent += static_cast<std::size_t>(k);
            }
        }
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(t);
        seconds += t;
        best = best > 0 ? std::min(best, t) : t;
    }
    s.close();
    peer.join();
    close(listener);
    note(state, seconds, best, floorSeconds, floorBest);
}

BENCHMARK(BM_Floor)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OurClient)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (floorSeconds > 0 && oursSeconds > 0)
        std::fprintf(stderr, "xvc: ours / floor = %.2fx the mean time, %.2fx the best\n", oursSeconds / floorSeconds,
                     oursBest / floorBest);
    return 0;
}
