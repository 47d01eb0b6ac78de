/* Fixtures of the network cables' tests: our servers on a thread of this
 * process, fake servers, and the calls whose results a network target must
 * share with the in-process board. */
#ifndef ZEL_TEST_NETWORK_H
#define ZEL_TEST_NETWORK_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "Harness.h"
#include "server/Server.h"
#include "sim/Board.h"
#include "sim/DemoBoard.h"

namespace zeltest {

using Clock = std::chrono::steady_clock;

inline long msSince(Clock::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

/* Our server with the demo board on a thread of this process, speaking
 * `protocol` (remote_bitbang unless told). */
class ServedBoard {
public:
    explicit ServedBoard(zel::server::ProtocolFactory protocol = zel::server::Decoder::make)
        : server_(board_, "127.0.0.1", 0, zel::server::DEFAULT_IDLE_TIMEOUT_MS, protocol) {
        EXPECT_EQ(pipe(stop_), 0);
        thread_ = std::thread([this] { server_.run(stop_[0], &log_); });
    }
    ~ServedBoard() { stop(); }
    /* Stops the server; its log is complete then. */
    void stop() {
        if (!thread_.joinable()) return;
        const char c = 's';
        EXPECT_EQ(write(stop_[1], &c, 1), 1);
        thread_.join();
        close(stop_[0]);
        close(stop_[1]);
    }
    uint16_t port() const { return server_.port(); }
    std::vector<std::string> options(const std::string &more = "") const {
        std::vector<std::string> o = {"host=127.0.0.1", "port=" + std::to_string(port()), "timeout=3000"};
        if (!more.empty()) o.push_back(more);
        return o;
    }
    /* The server drops its client when the board breaks. */
    void breakAfter(int64_t cycles) { board_.breakAfter(cycles); }
    const zel::sim::Board &board() const { return board_; }
    /* The line the server logged for each client that came and went. */
    std::string log() {
        stop();
        return log_.str();
    }

private:
    zel::sim::Board board_{zel::sim::demoBoard(), true, 10000, zel::sim::demoWiring()};
    zel::server::Server server_;
    std::ostringstream log_;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

/* A listening socket on a free port whose clients `serve` handles one after
 * another on a thread (or nobody, when serve is empty: connections wait in
 * the backlog). */
class FakeServer {
public:
    explicit FakeServer(std::function<void(int client)> serve);
    ~FakeServer();
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

/* A port nobody listens on: bound, then let go. */
uint16_t closedPort();

/* Opens the target `kind` on session h with the options. */
uint32_t openNetwork(uint32_t h, const char *kind, const std::vector<std::string> &options);

/* The text of a target option. */
std::string option(uint32_t h, const char *key);

/* The same calls on any target of the demo board, with what each gave.
 * Without tdoPin the read of the TDO pin is left out (a cable that reads
 * TDO only while clocking gives the level of the last cycle). */
std::vector<std::string> exercise(Session &s, bool tdoPin = true);

} // namespace zeltest

#endif
