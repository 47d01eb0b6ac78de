/* What a session's device database knows of an IDCODE, for chain detection
 * with algorithm 1 and for device names. */
#ifndef ZEL_API_KNOWN_H
#define ZEL_API_KNOWN_H

#include "api/State.h"
#include "host/Detect.h"

namespace zel::api {

/* The lookup refers to the session's database: use it while the session
 * lives. */
jtag::DeviceLookup knownDevices(const Session &session);

} // namespace zel::api

#endif
