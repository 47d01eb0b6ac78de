/*
 * The options of a simulated board, "key=value" each, as `target open` of
 * "virtual" and the servers take them:
 *   device=IDCODE:IRLEN[:capture=BITS|hold][:bypass=sticky]
 *                        a device (IDCODE hex, or "none"; IRLEN 2 to 32);
 *                        capture= sets its IR capture value (IRLEN binary
 *                        digits) or makes the IR capture nothing (hold);
 *                        bypass=sticky makes BYPASS capture the bit last
 *                        updated into it
 *   bsdl=PATH            a device described by a BSDL file
 *   power=off|on         whether the board has power (on by default)
 *   frequency=KHZ        TCK frequency, 1 to 100000 (10000 by default)
 *   nets=PATH            the board's netlist (sim/Wiring.h); the demo board
 *                        has its own, boards/demo.net
 *   fault=KIND:WHAT      open:DEV.PIN, short:NET1,NET2, stuck0:NET or
 *                        stuck1:NET; any number of them
 *   trace=PATH           a waveform trace of the wires and TAP states
 *                        (sim/Trace.h), written to PATH
 *   trace_limit=MB       where the trace stops, in MiB, 1 to 1048576
 *                        (1024 by default); only with trace=
 * Devices come in device-index order (device 0 nearest TDO). Without a
 * device option the board is the demo board.
 */
#ifndef ZEL_SIM_BOARDOPTIONS_H
#define ZEL_SIM_BOARDOPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "bsdl/Bsdl.h"
#include "sim/Board.h"
#include "sim/DeviceModel.h"
#include "sim/Wiring.h"
#include "util/Options.h"

namespace zel::sim {

constexpr uint64_t DEFAULT_TRACE_LIMIT_MB = 1024;
constexpr uint64_t MAX_TRACE_LIMIT_MB = uint64_t(1) << 20;

struct BoardConfig {
    std::vector<jtag::DeviceModel> devices;
    bool demo = true;
    bool powered = true;
    uint32_t kHz = DEFAULT_KHZ;
    sim::Wiring wiring;
    std::string tracePath; // empty: no trace
    uint64_t traceLimitMb = DEFAULT_TRACE_LIMIT_MB;
    std::vector<std::string> options; // the strings as given
    // The files of the bsdl= options, in order: what the opening session's
    // device database learns of them.
    std::vector<bsdl::Device> described;

    /* "demo board: NAME, ..." or "board of N devices from the open options". */
    std::string description() const;
};

/* Throws Failure: code 16 for an unknown key, 17 for a frequency that is no
 * number from 1 to 100000, 1 for a malformed value, array, BSDL file,
 * netlist or fault, 7 for a BSDL file or netlist that cannot be read. */
BoardConfig parseBoardOptions(int32_t count, const char *const *options);

/* Starts the trace the options ask for on the board (nothing when they ask
 * for none); warn gets its warnings. Throws std::runtime_error (code 7)
 * naming the file when it cannot be written. */
void startTrace(Board &board, const BoardConfig &config, VcdTrace::Warn warn);

} // namespace zel::sim

#endif
