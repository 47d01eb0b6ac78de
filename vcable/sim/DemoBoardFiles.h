/*
 * The demo board's devices as BSDL text, built into the library from the
 * files in boards/ so that opening the demo board reads no file.
 */
#ifndef ZEL_BOARDS_DEMOBOARD_H
#define ZEL_BOARDS_DEMOBOARD_H

#include <string>
#include <utility>
#include <vector>

namespace zel::boards {

/* (file name, BSDL text) of each device of the demo board, device 0 (the
 * one nearest TDO) first: vb_ctrl4.bsd, vb_fpga6.bsd, vb_io8.bsd. */
const std::vector<std::pair<std::string, std::string>> &demoBoard();

/* (file name, text) of the demo board's netlist: demo.net. */
const std::pair<std::string, std::string> &demoNetlist();

} // namespace zel::boards

#endif
