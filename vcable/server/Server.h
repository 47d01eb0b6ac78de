/*
 * The server of a simulated board: listens on a TCP address and serves one
 * client after another, all on one board, whose state (TAPs, pins) carries
 * over from one client to the next as a board's does.
 *
 * A client is read in large batches and answered once a batch; one that
 * leaves, quits, breaks the connection mid-scan or breaks the protocol ends
 * its turn, and the server waits for the next one.
 */
#ifndef ZEL_SERVER_SERVER_H
#define ZEL_SERVER_SERVER_H

#include <cstdint>
#include <ostream>
#include <string>

#include "server/Decoder.h"
#include "server/Protocol.h"
#include "sim/Board.h"
#include "util/Socket.h"

namespace zel::server {

class Server {
public:
    /* Binds host:port (port 0: one the system picks) and listens, to speak
     * `protocol` with its clients (remote_bitbang unless told). Throws
     * std::runtime_error naming the address when it cannot. */
    Server(sim::Board &board, const std::string &host, uint16_t port, ProtocolFactory protocol = Decoder::make);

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
    net::Socket listener_;
    uint16_t port_ = 0;
    uint64_t requests_ = 0, answers_ = 0;
};

} // namespace zel::server

#endif
