/*
 * The demo board: three devices with different IR lengths, distinct
 * IDCODEs and IR capture values 0...01; device 0 is nearest TDO.
 */
#ifndef ZEL_CABLE_DEMOBOARD_H
#define ZEL_CABLE_DEMOBOARD_H

#include <vector>

#include "jtag/DeviceSpec.h"

namespace zel::cable {

std::vector<jtag::DeviceSpec> demoBoard();

} // namespace zel::cable

#endif
