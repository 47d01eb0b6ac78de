/*
 * The server's side of XVC 1.0 (util/Xvc.h) on a simulated board: getinfo:
 * advertises vectors of VECTOR_BYTES, settck: sets the board's TCK
 * frequency (1 kHz to 100 MHz; the reply is the period set), shift: clocks
 * the board and returns TDO. A command cut by the end of a batch waits for
 * the rest. An unknown command or a vector over VECTOR_BYTES ends the
 * client's turn, saying which.
 */
#ifndef ZEL_SERVER_XVCDECODER_H
#define ZEL_SERVER_XVCDECODER_H

#include <cstdint>
#include <string>
#include <string_view>

#include "server/Protocol.h"

namespace zel::server {

class XvcDecoder : public Protocol {
public:
    static constexpr uint32_t VECTOR_BYTES = 32768;

    explicit XvcDecoder(sim::Board &board) : board_(board) {}
    static std::unique_ptr<Protocol> make(sim::Board &board) { return std::make_unique<XvcDecoder>(board); }

    bool feed(std::string_view input, std::string &answers) override;
    std::string ended() const override { return ended_; }

private:
    enum class Step { Done, NeedMore, Refused };
    static std::size_t lengthOf(std::string_view text);
    Step one(std::string_view pending, std::size_t &used, std::string &answers);
    Step shift(std::string_view pending, std::size_t &used, std::string &answers);

    sim::Board &board_;
    std::string pending_; // the start of a command cut by the end of a batch
    std::string ended_;
};

} // namespace zel::server

#endif
