/*
 * Boards from BSDL: the demo board, whose three BSDL files are built into
 * the library, and any device a BSDL file describes. Device 0 of the demo
 * board is nearest TDO.
 */
#ifndef ZEL_SIM_DEMOBOARD_H
#define ZEL_SIM_DEMOBOARD_H

#include <vector>

#include "bsdl/Bsdl.h"
#include "sim/DeviceModel.h"
#include "sim/Wiring.h"

namespace zel::sim {

/* The demo board's devices as parsed from their built-in BSDL text. */
const std::vector<bsdl::Device> &demoDevices();

/* The demo board's devices for the board simulation. */
std::vector<jtag::DeviceModel> demoBoard();

/* The demo board's nets, from its built-in boards/demo.net. */
sim::Wiring demoWiring();

/* What the simulation needs of a BSDL device: X bits of the IDCODE pattern
 * read as 0, of the IR capture likewise (the opcodes keep theirs). */
jtag::DeviceModel modelFromBsdl(const bsdl::Device &device);

} // namespace zel::sim

#endif
