/* What a session knows of devices by IDCODE, for chain detection with
 * algorithm 1 and for device names. */
#ifndef ZEL_API_KNOWN_H
#define ZEL_API_KNOWN_H

#include "api/State.h"
#include "jtag/Detect.h"

namespace zel::api {

jtag::DeviceLookup knownDevices(const Session &session);

} // namespace zel::api

#endif
