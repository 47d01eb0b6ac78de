/*
 * One MPSSE engine of the emulated FT2232H: the command stream a host
 * writes to a channel, run against the simulated board wired to that
 * channel's low byte (bit 0 TCK, 1 TDI, 2 TDO, 3 TMS; TRST and SRST on the
 * GPIO bits the settings name), and the replies it queues for the host.
 *
 * Commands may be split anywhere across writes. Like the chip, the engine
 * stops taking commands while its reply buffer is full and waits for the
 * host to read; a byte it does not know is answered 0xFA and that byte. A
 * pin whose direction bit says input is not driven: the board sees it high.
 */
#ifndef ZEL_FTDIEMU_MPSSE_H
#define ZEL_FTDIEMU_MPSSE_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "sim/Board.h"

namespace zel::ftdiemu {

/* The chip's reply buffer of one channel. */
constexpr std::size_t REPLY_CAPACITY = 4096;

struct Wiring {
    int trstBit = -1, srstBit = -1; // 0-15 (8-15 the high byte), -1 unwired
    int rejected = -1;              // an opcode this chip answers 0xFA, -1 none
    // An H chip (FT2232H and kin); an FT2232D knows none of the commands
    // for the 60 MHz clock, clocking without data, adaptive clocking.
    bool highSpeed = true;
};

class Mpsse {
public:
    /* board may be null: nothing on the wires, TDO reads high. */
    Mpsse(sim::Board *board, Wiring wiring);

    /* Leaves MPSSE mode or enters it, pins all inputs, the reply buffer and
     * any half-read command dropped. */
    void reset();

    /* Takes command bytes; returns how many it took, fewer than n when the
     * reply buffer filled up. */
    std::size_t feed(const uint8_t *data, std::size_t n);

    /* Reply bytes queued, and how many of them a SEND_IMMEDIATE (0x87)
     * released. take() removes up to max of them into out. */
    std::size_t queued() const { return reply_.size(); }
    std::size_t released() const { return released_; }
    std::size_t take(uint8_t *out, std::size_t max);
    void dropReplies();

    /* The low byte as the pins read (0x81 and the read-pins request). */
    uint8_t readLow();
    /* The GPIO values and directions as last set, high byte above low. */
    uint16_t value() const { return value_; }
    uint16_t direction() const { return direction_; }

    /* For tests: SEND_IMMEDIATE commands and commands seen so far. */
    uint64_t sendImmediates() const { return sendImmediates_; }
    uint64_t commands() const { return commands_; }

private:
    void start(uint8_t op);
    bool runData(const uint8_t *&p, const uint8_t *end);
    void runSpecial();
    void clockBits(const uint8_t *tdi, uint8_t *tdo, std::size_t n, bool tms);
    void clockTms(uint8_t bits, std::size_t n, bool tdi, uint8_t *tdo);
    void drive();
    bool level(int bit) const;
    void reply(uint8_t b);

    sim::Board *board_;
    Wiring wiring_;
    uint16_t value_ = 0, direction_ = 0;
    bool loopback_ = false, divideBy5_ = true;
    uint16_t divisor_ = 0;
    // The command being read: its opcode, its header bytes, and for a byte
    // command the payload bytes still to come.
    bool inCommand_ = false;
    uint8_t op_ = 0;
    uint8_t header_[2] = {0, 0};
    std::size_t headerWant_ = 0, headerHave_ = 0;
    std::size_t payloadLeft_ = 0;
    std::deque<uint8_t> reply_;
    std::size_t released_ = 0;
    std::vector<uint8_t> tdo_;
    uint64_t sendImmediates_ = 0, commands_ = 0;
};

} // namespace zel::ftdiemu

#endif
