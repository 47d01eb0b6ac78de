/*
 * The server's side of the remote_bitbang protocol: turns the characters a
 * client sends into pin changes, clocks and TDO reads on a simulated board, and
 * collects the answers.
 *
 * Every character acts exactly as it says, in order. Runs of whole TCK
 * cycles (TMS and TDI with TCK low, maybe a TDO read, TCK high with the same
 * TMS and TDI, then TCK low again) go to the board as shifts, so that a long
 * scan costs a few operations per word on the board instead of three pin
 * changes per bit; the answers are the same either way.
 *
 * SWD requests act on the same wires (SWCLK is TCK, SWDIO is TMS); a JTAG
 * device never drives SWDIO, so reading it gives the level the host drives,
 * or 1 (pulled up) when the host lets go. Sleeps advance the board's time.
 * Blank characters are skipped; others are counted and ignored.
 */
#ifndef ZEL_SERVER_DECODER_H
#define ZEL_SERVER_DECODER_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/Protocol.h"
#include "sim/Board.h"

namespace zel::server {

class Decoder : public Protocol {
public:
    explicit Decoder(sim::Board &board) : board_(board) {}
    static std::unique_ptr<Protocol> make(sim::Board &board) { return std::make_unique<Decoder>(board); }

    /* Acts on the characters of input and appends an answer for each read
     * to answers. Returns false at 'Q' (the rest of input is not read). A
     * batch may end anywhere, even inside a cycle. Cable failures pass
     * through. */
    bool feed(std::string_view input, std::string &answers) override;
    std::string ended() const override { return "quit"; }

    /* Characters that are not part of the protocol, since construction. */
    uint64_t unknown() const { return unknown_; }
    /* The activity light, as the client last set it. */
    bool light() const { return light_; }

private:
    std::size_t fastCycles(std::string_view input, std::size_t at, std::string &answers);
    void runShift(std::size_t bits, bool lastTms, bool allRead, std::string &answers);
    bool one(char c, std::string &answers);

    sim::Board &board_;
    bool swdioDriven_ = false;
    bool light_ = false;
    uint64_t unknown_ = 0;
    // A run of cycles between TMS 1 cycles: TDI bits, which cycles read TDO,
    // and what TDO gave.
    std::vector<uint8_t> tdi_, reads_, tdo_;
};

} // namespace zel::server

#endif
