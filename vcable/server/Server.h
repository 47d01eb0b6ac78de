/*
 * The server of a simulated board: listens on a TCP address and serves one
 * client after another, all on one board, whose state (TAPs, pins) carries
 * over from one client to the next as a board's does.
 *
 * A client is read in large batches and answered once a batch; one that
 * leaves, quits, breaks the connection mid-scan or breaks the protocol ends
 * its turn, and the server waits for the next one. So does one that sends
 * nothing, or takes no answers, for the idle timeout: a client that forgot
 * its connection must not hold the board from the others, which wait their
 * turn in the listen queue meanwhile.
 */
#ifndef ZEL_SERVER_SERVER_H
#define ZEL_SERVER_SERVER_H

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "server/Decoder.h"
#include "server/Protocol.h"
#include "sim/Board.h"
#include "util/Socket.h"

namespace zel::server {

/* How long a client may stay idle unless told otherwise. */
constexpr int DEFAULT_IDLE_TIMEOUT_MS = 30000;
/* Connections that wait for their turn while a client is served. */
constexpr int LISTEN_BACKLOG = 64;

/* An idle timeout in seconds, "0" to "86400" with at most three decimals,
 * as milliseconds. */
bool parseIdleTimeout(std::string_view text, int &ms);

class Server {
public:
    /* Binds host:port (port 0: one the system picks) and listens, to speak
     * `protocol` with its clients (remote_bitbang unless told). A client
     * idle for idleTimeoutMs is dropped (0: never). Throws
     * std::runtime_error naming the address when it cannot listen. */
    Server(sim::Board &board, const std::string &host, uint16_t port, int idleTimeoutMs = DEFAULT_IDLE_TIMEOUT_MS,
           ProtocolFactory protocol = Decoder::make);

    /* The port listened on. */
    uint16_t port() const { return port_; }

    /* Serves clients until stopFd becomes readable (or fails), then
     * returns, closing the client it served. A line for each client that
     * comes and goes is written to log, when given. */
    void run(int stopFd, std::ostream *log = nullptr);

    /* Requests taken and answers given, over all clients so far. */
    uint64_t requests() const { return requests_; }
    uint64_t answers() const { return answers_; }

private:
    enum class Turn { GoesOn, Over, Stopped };
    Turn serve(int client, int stopFd, std::string &why);
    Turn sendAll(int client, int stopFd, const std::string &data, std::string &why);

    sim::Board &board_;
    ProtocolFactory protocol_;
    int idleMs_;
    net::Socket listener_;
    uint16_t port_ = 0;
    uint64_t requests_ = 0, answers_ = 0;
};

} // namespace zel::server

#endif
