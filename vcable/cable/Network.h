/*
 * The options every network cable takes:
 *   host=HOST       the server's address (127.0.0.1 by default)
 *   port=PORT       its TCP port, 1 to 65535 (the kind's own by default)
 *   timeout=MS      for the connection and each answer, 1 to 600000
 *                   (5000 by default)
 *   frequency=KHZ   TCK frequency, 1 to 100000
 */
#ifndef ZEL_CABLE_NETWORK_H
#define ZEL_CABLE_NETWORK_H

#include <cstdint>
#include <memory>
#include <string>

#include "cable/Registry.h"

namespace zel::cable {

struct NetworkOptions : CableOptions {
    std::string host = "127.0.0.1";
    uint16_t port = 0;
    int timeoutMs = 5000;
    bool frequencyGiven = false;
};

/* Throws Failure: code 16 for an unknown key, 17 for a bad frequency, 1 for
 * a malformed value. `server` names the peer in the description, e.g.
 * "XVC server". */
std::unique_ptr<NetworkOptions> parseNetworkOptions(int32_t count, const char *const *options, uint16_t defaultPort,
                                                    const std::string &server);

} // namespace zel::cable

#endif
