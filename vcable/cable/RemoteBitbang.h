/*
 * The remote_bitbang cable: a TCP client of a server that speaks OpenOCD's
 * remote_bitbang protocol (our zeljtag-rbb-server or any other), one
 * character for each change of the pins.
 *
 * Requests queue up and go out in large writes. A shift sends all of its
 * cycles, every TDO read among them, before it waits for an answer, and
 * takes the answers in as few reads as the socket hands them over; it
 * returns once its TDO bits are in. Other requests stay queued until a read,
 * a wait or flush() sends them (or the queue passes 256 KiB). The socket
 * never blocks: a server that takes no request or gives no answer within the
 * timeout fails the call.
 *
 * The client knows how many answers it asked for: an answer other than '0'
 * or '1', or a byte before the request it could answer was sent, is a
 * protocol error, and so is the connection lost. Such a byte is seen as soon
 * as the socket holds it when the client next waits on the socket or ends a
 * call (flush()), so at the latest by the next call that talks to the server.
 *
 * Failures throw CableError, ConnectError from the constructor. After one
 * the connection counts as lost: connected() is false and every further
 * call throws at once. wait() lets the server finish all that came before,
 * then sleeps in this process: the remote target really waits, TCK stopped.
 */
#ifndef ZEL_CABLE_REMOTEBITBANG_H
#define ZEL_CABLE_REMOTEBITBANG_H

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cable/Registry.h"
#include "util/Socket.h"
#include "util/Uninitialised.h"

namespace zel::cable {

class RemoteBitbang : public Cable {
public:
    /* Connects to host:port within timeoutMs, which also bounds every wait
     * for the server later. Throws ConnectError. */
    RemoteBitbang(const std::string &host, uint16_t port, int timeoutMs);
    /* Closes. */
    ~RemoteBitbang() override;
    RemoteBitbang(const RemoteBitbang &) = delete;
    RemoteBitbang &operator=(const RemoteBitbang &) = delete;

    void clock(const uint8_t *tms, const uint8_t *tdi, uint8_t *tdo, std::size_t n) override;
    /* The same characters as clock() makes, eight cycles at a time. */
    void shift(const uint8_t *tdi, uint8_t *tdo, std::size_t n, bool lastTms) override;
    /* Long: each call waits for its answers, and the requests of the next
     * go out only then. */
    uint64_t shiftPiece() const override { return uint64_t(1) << 24; }
    void setPin(Pin pin, bool level) override;
    bool getPin(Pin pin) override;
    void wait(uint64_t microseconds) override;
    /* The protocol has no clock control: the server clocks as fast as it
     * takes the requests. */
    void setFrequency(uint32_t) override {}
    /* The protocol cannot sense the target's power. */
    bool powered() const override { return true; }
    bool connected() const override { return !lost_; }
    void flush() override;
    /* Sends what is queued and 'Q', so that the server turns to its next
     * client; waits at most the timeout for that. */
    void close() override;

    /* The registry row's parser (host, port, timeout, frequency) and
     * factory. */
    static std::unique_ptr<CableOptions> parseOptions(int32_t count, const char *const *options);
    static std::unique_ptr<Cable> open(const CableOptions &options);

    /* "host:port" as given. */
    const std::string &peer() const { return peer_; }

    /* Traffic so far, for tests and benchmarks. */
    struct Stats {
        uint64_t bytesSent = 0, writes = 0, reads = 0;
    };
    const Stats &stats() const { return stats_; }

private:
    void usable() const;
    void put(char c) { out_.push_back(c); }
    /* Where the next character put goes in the stream sent since connecting. */
    uint64_t queued() const { return stats_.bytesSent + (out_.size() - sent_); }
    /* Expects count TDO reads at stream offsets first, first + stride, ... */
    void expectReads(uint64_t first, uint64_t count, uint64_t stride);
    void readsSentUpTo(uint64_t end);
    void cycle(bool tms, bool tdi, bool readTdo);
    void endCycles();
    void sendSome();
    bool readTdoNow();
    /* Sends the queue and takes answers into sink_; with complete, until
     * all is sent and every answer is in, else until all is sent. */
    void exchange(bool complete);
    void receive();
    /* With no answer due: fails when the server has sent something anyway
     * or closed the connection. */
    void expectSilence();
    [[noreturn]] void fail(const std::string &why);

    std::string peer_;
    int timeoutMs_;
    net::Socket socket_;
    // Grown by resize() for whole scans that are written over at once.
    UnsetBytes out_;
    std::size_t sent_ = 0;     // of out_
    uint64_t awaited_ = 0;     // answers still to come
    uint64_t unanswered_ = 0;  // of them, to reads already sent
    struct ReadRun {
        uint64_t first, count, stride;
    };
    std::deque<ReadRun> reads_; // the reads not yet sent, by stream offset
    uint8_t *sink_ = nullptr;  // where they go, bit sinkBit_ on
    std::size_t sinkBit_ = 0;
    bool tck_ = false, tms_ = true, tdi_ = true, trst_ = true, srst_ = true; // levels as driven
    bool lost_ = false;
    std::string lostWhy_;
    Stats stats_;
};

} // namespace zel::cable

#endif
