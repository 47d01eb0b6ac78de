/*
 * What a server speaks with its client: turns the bytes the client sends
 * into operations on the simulated board and collects the replies. One
 * object a client; the server feeds it each batch as it comes, cut
 * anywhere.
 */
#ifndef ZEL_SERVER_PROTOCOL_H
#define ZEL_SERVER_PROTOCOL_H

#include <memory>
#include <string>
#include <string_view>

#include "sim/Board.h"

namespace zel::server {

class Protocol {
public:
    virtual ~Protocol() = default;
    /* Acts on input, appending what is owed to answers. False when the
     * client's turn ends here (ended() says why); the rest of input is not
     * read. Board failures pass through. */
    virtual bool feed(std::string_view input, std::string &answers) = 0;
    /* Why feed returned false, for the server's log: "quit", or the
     * protocol error that dropped the client. */
    virtual std::string ended() const = 0;
};

/* Makes the protocol object for one client of the board. */
using ProtocolFactory = std::unique_ptr<Protocol> (*)(sim::Board &board);

} // namespace zel::server

#endif
