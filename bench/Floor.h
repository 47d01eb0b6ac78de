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
#include <pthread.h>
#include <sched.h>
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
    /* The thread of the far side. */
    std::thread &peer() { return peer_; }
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

/* While it lives, the calling thread (the near ends: our client, the
 * floor's sender) runs on one CPU and the far threads (our server, the
 * floor's peer) on another, two of those the process may use; then each
 * thread gets its own CPUs back. Left to the scheduler, a far thread lands
 * near its partner or across the machine, and a waking idle CPU (slow in a
 * virtual machine) costs each side of the comparison differently: placed
 * alike, the two see the same CPUs. With fewer than two CPUs it does
 * nothing. Each turn (0, 1, ...) takes another CPU for the far threads: a
 * repeated comparison does not rest on one pair. */
class SamePlaces {
public:
    SamePlaces(const std::vector<pthread_t> &far, int turn) {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) return;
        // The CPU the caller is on, and the one `turn` places on among those
        // it may use: each turn tries another pair.
        int near = sched_getcpu(), farCpu = -1;
        if (near < 0 || !CPU_ISSET(near, &allowed))
            for (near = 0; !CPU_ISSET(near, &allowed); ++near) {
            }
        const int skip = turn % (CPU_COUNT(&allowed) - 1);
        for (int k = 1, seen = 0; k < CPU_SETSIZE && farCpu < 0; ++k)
            if (CPU_ISSET((near + k) % CPU_SETSIZE, &allowed) && seen++ == skip) farCpu = (near + k) % CPU_SETSIZE;
        threads_.push_back(pthread_self());
        threads_.insert(threads_.end(), far.begin(), far.end());
        for (pthread_t t : threads_) {
            cpu_set_t was;
            CPU_ZERO(&was);
            if (pthread_getaffinity_np(t, sizeof was, &was) != 0) was = allowed;
            saved_.push_back(was);
        }
        for (std::size_t i = 0; i < threads_.size(); ++i) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(i == 0 ? near : farCpu, &one);
            pthread_setaffinity_np(threads_[i], sizeof one, &one);
        }
        placed_ = true;
    }
    ~SamePlaces() {
        for (std::size_t i = 0; i < threads_.size(); ++i)
            pthread_setaffinity_np(threads_[i], sizeof saved_[i], &saved_[i]);
    }
    SamePlaces(const SamePlaces &) = delete;
    SamePlaces &operator=(const SamePlaces &) = delete;
    bool placed() const { return placed_; }

private:
    std::vector<pthread_t> threads_;
    std::vector<cpu_set_t> saved_;
    bool placed_ = false;
};

/* The median of values (the upper one of an even count). */
inline double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

/* Per shift, of ours and of the floor: the mean and the best of each run
 * alone, and the median ratio of shifts taken by turns, the comparison a
 * shared machine disturbs least, with the two placed alike (SamePlaces). */
struct FloorComparison {
    double oursMean = 0, floorMean = 0, oursBest = 0, floorBest = 0, paired = 0;
    std::vector<double> pairedRuns; // each run's median ratio; paired is their median
    int turns_ = 0;                 // of timePaired, each on its own pair of CPUs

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
    template <class Ours> void timePaired(benchmark::State &state, FloorLink &floor, Ours &ours, std::thread &server) {
        if (!floor.open() || !ours.open()) {
            state.SkipWithError("cannot open the floor's link or our target");
            return;
        }
        const SamePlaces places({floor.peer().native_handle(), server.native_handle()}, turns_++);
        state.counters["same_cpus"] = places.placed();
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
        const double ratio = median(ratios);
        state.counters["ratio_median"] = ratio;
        pairedRuns.push_back(ratio);
        paired = median(pairedRuns);
    }

    /* "NAME: ours / floor = ..." on stderr, once both have run. */
    void print(const char *name) const {
        if (floorMean > 0 && oursMean > 0)
            std::fprintf(stderr, "%s: ours / floor = %.2fx the mean time, %.2fx the best, %.2fx paired\n", name,
                         oursMean / floorMean, oursBest / floorBest, paired);
    }
};

#endif
