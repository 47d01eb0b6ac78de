/*
 * The XVC cable: a TCP client of a Xilinx Virtual Cable 1.0 server (our
 * zeljtag-xvc-server or any other; protocol in util/Xvc.h).
 *
 * It reads getinfo: once, at the connection. TCK cycles gather into one
 * shift: command until it holds the server's largest vector, whatever calls
 * they come from (the moves of a scan, its bits, the moves after), and
 * commands go out while earlier replies are still on their way: a long scan
 * costs a few commands and one wait. TDO bits are in the caller's buffer
 * after the next flush() (the TAP driver flushes at the end of each scan).
 * The socket never blocks: a server that takes no request or gives no
 * answer within the timeout fails the call.
 *
 * The protocol has no pins of its own: TMS and TDI levels are kept and go
 * out with the next cycle, a rising TCK edge is one cycle, TRST low is five
 * cycles with TMS 1 (Test-Logic-Reset, as the reset line would), SRST is
 * only noted, and TDO reads as it was sampled in the last cycle.
 *
 * Failures throw CableError (code 7: lost connection, short or malformed
 * reply), net::ConnectError from the constructor. After one the connection
 * counts as lost: connected() is false and every further call throws.
 */
#ifndef ZEL_CABLE_XVC_H
#define ZEL_CABLE_XVC_H

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cable/Registry.h"
#include "util/Socket.h"
#include "util/Uninitialised.h"

namespace zel::cable {

class Xvc : public Cable {
public:
    /* Connects within timeoutMs, which also bounds every wait for the server
     * later, and reads getinfo:. Throws net::ConnectError, or CableError for
     * a server whose getinfo: reply is not "xvcServer_v1.0:N\n". */
    Xvc(const std::string &host, uint16_t port, int timeoutMs);
    ~Xvc() override;
    Xvc(const Xvc &) = delete;
    Xvc &operator=(const Xvc &) = delete;

    void clock(const uint8_t *tms, const uint8_t *tdi, uint8_t *tdo, std::size_t n) override;
    /* A shift needs no TMS vector of the caller's: the gathered one is 0
     * but where it leaves Shift. */
    void shift(const uint8_t *tdi, uint8_t *tdo, std::size_t n, bool lastTms) override;
    void setPin(Pin pin, bool level) override;
    bool getPin(Pin pin) override;
    /* Lets the server finish all that came before, then sleeps in this
     * process: the remote target really waits, TCK stopped. */
    void wait(uint64_t microseconds) override;
    /* settck: with the period; the server may set another. */
    void setFrequency(uint32_t kHz) override;
    /* The protocol cannot sense the target's power. */
    bool powered() const override { return true; }
    bool connected() const override { return !lost_; }
    void flush() override;
    void close() override;

    /* The largest vector of a shift, in bytes: as getinfo: gave it, at most
     * 1 MiB. */
    uint32_t vectorBytes() const { return vectorBytes_; }
    /* The TCK period the server last said it set, 0 before any settck:. */
    uint32_t periodNs() const { return periodNs_; }

    /* Traffic so far, for tests and benchmarks. */
    struct Stats {
        uint64_t shifts = 0, bytesSent = 0, bytesReceived = 0;
    };
    const Stats &stats() const { return stats_; }

    /* The registry row's parser (host, port, timeout, frequency) and
     * factory. */
    static std::unique_ptr<CableOptions> parseOptions(int32_t count, const char *const *options);
    static std::unique_ptr<Cable> open(const CableOptions &options);

private:
    // Where bits [from, from + n) of a reply go: bit `at` on of tdo.
    struct Sink {
        uint8_t *tdo;
        std::size_t at, from, n;
    };
    struct Reply {
        std::size_t bytes;
        std::vector<Sink> sinks;
        uint32_t *word;      // a settck: reply's period, else null
        std::size_t lastBit; // a shift's last bit, kept as the TDO level
    };

    void usable() const;
    [[noreturn]] void fail(const std::string &why);
    void readInfo();
    void seal();
    void expect(std::size_t bytes, std::vector<Sink> sinks, uint32_t *word, std::size_t lastBit = 0);
    void exchange(bool complete);
    void sendWhatFits();
    void put(std::string_view command);
    void sendSome();
    void receive();
    void deliver(const Reply &reply);
    // tms null: TMS 0 but in the last cycle, which has lastTms.
    void cycles(const uint8_t *tms, const uint8_t *tdi, uint8_t *tdo, std::size_t n, bool lastTms = false);

    std::string peer_;
    int timeoutMs_;
    net::Socket socket_;
    uint32_t vectorBytes_ = 0;
    uint32_t periodNs_ = 0;
    // Out: whole commands up to ready_, sent up to sent_; after ready_ the
    // shift: being gathered, when bits_ > 0. Then what is owed back.
    UnsetBytes out_;
    std::size_t sent_ = 0, ready_ = 0;
    std::size_t bits_ = 0;
    std::vector<Sink> sinks_;
    std::deque<Reply> replies_;
    std::vector<uint8_t> in_; // the reply being received
    std::size_t got_ = 0;
    // Pin levels as driven; TDO as last sampled.
    bool tck_ = false, tmsLevel_ = true, tdiLevel_ = true, trst_ = true, srst_ = true;
    uint8_t lastTdo_ = 0;
    bool lost_ = false;
    std::string lostWhy_;
    Stats stats_;
};

} // namespace zel::cable

#endif
