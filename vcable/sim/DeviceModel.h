/*
 * What the simulated board needs to know of one device: the boundary-scan
 * facts a BSDL file gives, reduced to the registers we model.
 */
#ifndef ZEL_JTAG_DEVICEMODEL_H
#define ZEL_JTAG_DEVICEMODEL_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/Idcode.h"

namespace zel::jtag {

struct Opcode {
    std::string instruction; // e.g. "IDCODE", as BSDL names it
    std::string bits;        // irLength characters of 0, 1 or X, most significant first
};

/* A pin of the device that is no linkage pin, and the boundary cells that
 * serve it. */
struct PinModel {
    std::string port;         // the port bit, e.g. "LED(3)"
    std::string pin;          // its package pin, "" when the package leaves it unbonded
    int output = -1;          // the cell whose update latch drives it; -1: an input only
    int control = -1;         // the cell that enables that driver; -1: it always drives
    bool disableValue = false; // the control value that releases the pin
    int releasedPull = -1;    // 0 or 1 when the released pin pulls (PULL0/WEAK0, PULL1/WEAK1), else -1
};

struct DeviceModel {
    std::string name;
    int irLength = 0;
    std::string irCapture;          // irLength characters of 0, 1 or X (X captures 0), most significant first
    std::optional<uint32_t> idcode; // none: the device has no IDCODE register
    std::vector<Opcode> opcodes;
    int boundaryLength = 0; // cells of the BOUNDARY register; 0 when it has none
    std::vector<PinModel> pins;   // empty for a device without boundary cells
    std::vector<int> cellPin;     // per cell: the pin it captures, -1 when it captures its own update latch
    std::vector<std::pair<int, bool>> resetCells; // controlr cells and the value Test-Logic-Reset puts in them
    // Quirks of real TAPs that break IEEE 1149.1, as some debug TAPs do:
    bool irCaptureHolds = false; // Capture-IR loads nothing: the IR shifts out what it holds
    bool stickyBypass = false;   // BYPASS captures the last bit Update-DR left in it, not 0

    /* The first opcode of the instruction (compared without case), or "". */
    std::string opcode(const std::string &instruction) const;
};

/* A device as the `device=IDCODE:IRLEN` option describes it: IR capture
 * 0...01, BYPASS all ones, IDCODE all ones but bit 0 (when it has an
 * IDCODE), no boundary register, no quirks. */
DeviceModel plainDevice(std::optional<uint32_t> idcode, int irLength);

/* Empty when the model can be simulated, else the reason: IR length outside
 * 2 to 32, a capture or opcode of the wrong length or with other characters,
 * an IDCODE whose bit 0 is not 1, a cell or pin index out of range. */
std::string checkModel(const DeviceModel &model);


} // namespace zel::jtag

#endif
