/*
 * The registry of cable kinds: one row a kind, in the order the library
 * lists its targets (index 0 "virtual", 1 "remote_bitbang", then the
 * others). A kind left out of the build has no row, so it is not listed.
 *
 * A row names the kind, says in one line what it is, parses the option
 * strings of a target open, and opens a cable from what it parsed.
 */
#ifndef ZEL_CABLE_REGISTRY_H
#define ZEL_CABLE_REGISTRY_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cable/Cable.h"
#include "util/Options.h"

namespace zel::cable {

/* What a kind's parser makes of the option strings; a kind keeps its own
 * settings in a class derived from this. */
struct CableOptions {
    virtual ~CableOptions() = default;
    std::vector<std::string> given; // the strings as given
    uint32_t kHz = DEFAULT_KHZ;
    // "host:port" of a network cable, as given. Empty for a cable in this
    // process.
    std::string address;
    // Every numeric address and port the host resolves to: two servers are
    // two targets, one server reached twice (by any of its names) is one.
    std::vector<std::string> endpoints;
    // What a later open that joins the target must repeat, if it gives any:
    // the board options, or a network cable's own settings (its server is
    // already the same), in a fixed order.
    std::vector<std::string> settings;
    std::string description; // the far side, for people
};

struct CableKind {
    const char *name;
    const char *description;
    /* Throws Failure (codes 1, 16, 17) for options the kind does not take. */
    std::unique_ptr<CableOptions> (*parse)(int32_t count, const char *const *options);
    /* Throws net::ConnectError when a server cannot be reached,
     * CableError when it does not speak the protocol. */
    std::unique_ptr<Cable> (*open)(const CableOptions &options);
};

const std::vector<CableKind> &cableKinds();

/* The row of that name, null when there is none. */
const CableKind *findCableKind(const std::string &name);

} // namespace zel::cable

#endif
