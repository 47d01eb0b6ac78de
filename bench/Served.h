/* Our remote_bitbang server with the demo board, on a thread of the
 * benchmark program for its whole run, on a free port of 127.0.0.1. */
#ifndef ZEL_BENCH_SERVED_H
#define ZEL_BENCH_SERVED_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>

#include "server/Server.h"
#include "sim/Board.h"
#include "sim/DemoBoard.h"

class Served {
public:
    Served() : board_(zel::sim::demoBoard(), true, 10000), server_(board_, "127.0.0.1", 0) {
        if (pipe(stop_) != 0) std::abort();
        thread_ = std::thread([this] { server_.run(stop_[0]); });
    }
    ~Served() {
        const char c = 's';
        if (write(stop_[1], &c, 1) == 1) thread_.join();
    }
    Served(const Served &) = delete;
    Served &operator=(const Served &) = delete;
    uint16_t port() const { return server_.port(); }

private:
    zel::sim::Board board_;
    zel::server::Server server_;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

inline Served &served() {
    static Served s;
    return s;
}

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

#endif
