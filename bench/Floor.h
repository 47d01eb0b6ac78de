/* The loopback floor of a network cable's shift: the same bytes as our
 * client and server exchange for it (requests up, answers down) between two
 * sockets of this process on 127.0.0.1, with nothing encoded, decoded or
 * simulated. The far side is a thread that answers by the protocol's counts
 * alone; the near side sends in large writes while it takes the answers in
 * large reads, non-blocking and with Nagle's delay off, as our client does.
 * And the comparison of ours with it, alone and by turns. */
#ifndef ZEL_BENCH_FLOOR_H
#define ZEL_BENCH_FLOOR_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Served.h"
#include "util/Socket.h"

class FloorLink {
public:
    /* Serves one accepted, blocking connection until the near side closes
     * it. */
    using Peer = void (*)(int fd);

    /* A shift is `requests` sent and `replyBytes` taken back. */
    FloorLink(Peer peer, std::string requests, std::size_t replyBytes)
        : requests_(std::move(requests)), in_(replyBytes) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            listen(listener_, 1) != 0 || getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &length) != 0)
            return;
        peer_ = std::thread([this, peer] {
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            const int one = 1; // as our servers: no delay for small segments
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            peer(fd);
            close(fd);
        });
        link_ = zel::net::connectTcp("floor", "127.0.0.1", ntohs(a.sin_port), 5000);
    }
    ~FloorLink() {
        link_.close();
        if (peer_.joinable()) peer_.join();
        if (listener_ >= 0) close(listener_);
    }
    FloorLink(const FloorLink &) = delete;
    FloorLink &operator=(const FloorLink &) = delete;

    bool open() const { return static_cast<bool>(link_); }
    /* One shift's traffic: its seconds, or -1 when the peer stopped. */
    double once() {
        const auto start = std::chrono::steady_clock::now();
        std::size_t sent = 0, got = 0;
        while (got < in_.size()) {
            pollfd p{link_.fd(), static_cast<short>(POLLIN | (sent < requests_.size() ? POLLOUT : 0)), 0};
            if (poll(&p, 1, 5000) <= 0) return -1;
            if (p.revents & POLLIN) {
                const ssize_t k = recv(link_.fd(), in_.data() + got, in_.size() - got, 0);
                if (k == 0) return -1;
                if (k > 0) got += static_cast<std::size_t>(k);
            }
            if ((p.revents & POLLOUT) && sent < requests_.size()) {
                const ssize_t k = send(link_.fd(), requests_.data() + sent, requests_.size() - sent, MSG_NOSIGNAL);
                if (k > 0) sent += static_cast<std::size_t>(k);
            }
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

private:
    int listener_ = -1;
    std::thread peer_;
    zel::net::Socket link_;
    std::string requests_;
    std::vector<char> in_;
};

/* Per shift, of ours and of the floor: the mean and the best of each run
 * alone, and the median ratio of shifts taken by turns, the comparison a
 * shared machine disturbs least. */
struct FloorComparison {
    double oursMean = 0, floorMean = 0, oursBest = 0, floorBest = 0, paired = 0;

    /* Sets mean and best from a run's times and shows them as counters. */
    static void note(benchmark::State &state, const ShiftTimes &t, double &mean, double &best) {
        if (state.iterations()) mean = t.seconds / static_cast<double>(state.iterations());
        best = t.best;
        state.counters["bits/s"] = mean > 0 ? static_cast<double>(state.range(0)) / mean : 0;
        state.counters["best_us"] = best * 1e6;
    }

    /* The floor alone, a shift an iteration. */
    void timeFloor(benchmark::State &state, FloorLink &floor) {
        if (!floor.open()) {
            state.SkipWithError("cannot listen on loopback");
            return;
        }
        note(state, timeShifts(state, floor, "the floor's peer stopped"), floorMean, floorBest);
    }

    /* Ours and the floor by turns, a shift each an iteration, so that both
     * see the same load: the median of the ratios of each pair. */
    template <class Ours> void timePaired(benchmark::State &state, FloorLink &floor, Ours &ours) {
        if (!floor.open() || !ours.open()) {
            state.SkipWithError("cannot open the floor's link or our target");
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
        paired = ratios[ratios.size() / 2];
        state.counters["ratio_median"] = paired;
    }

    /* "NAME: ours / floor = ..." on stderr, once both have run. */
    void print(const char *name) const {
        if (floorMean > 0 && oursMean > 0)
            std::fprintf(stderr, "%s: ours / floor = %.2fx the mean time, %.2fx the best, %.2fx paired\n", name,
                         oursMean / floorMean, oursBest / floorBest, paired);
    }
};

#endif
