/*
 * The nets of a simulated board: which device pins are joined, the pull of
 * each net, and the faults a test may inject.
 *
 * A netlist is text, one net a line:
 *     NAME DEV.PIN DEV.PIN ... [pullup|pulldown]
 * DEV is a device index (0 nearest TDO) or an entity name (when only one
 * device has it); PIN a port bit ("LED(3)") or a pin of the device's first
 * package ("17", "A4"), both without case. '#' starts a comment; blank
 * lines are skipped. A pin belongs to one net at most.
 *
 * Levels: a net reads the wired-AND of the pins that drive it (any driver
 * at 0 wins); undriven, it reads its pull, a pull of a released pin on it
 * (PULL0/PULL1, WEAK0/WEAK1), else 1. A pin on no net, or cut from its net
 * by an open fault, reads what it drives itself, else its release pull,
 * else 1. Faults: open (a pin cut from its net), short (two nets become one
 * wired-AND net), stuck0 and stuck1 (the net reads that level whatever
 * drives it; a stuck net shorted to another holds both).
 */
#ifndef ZEL_SIM_WIRING_H
#define ZEL_SIM_WIRING_H

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sim/Device.h"

namespace zel::sim {

struct PinRef {
    std::size_t device = 0, pin = 0; // a pin of DeviceModel::pins
};

struct Net {
    std::string name;
    int pull = -1; // 0 pulldown, 1 pullup, -1 none
    std::vector<PinRef> pins;
};

/* A malformed netlist: what() is "FILE:LINE: reason". Malformed input, so
 * an std::invalid_argument (result code 1). */
class NetlistError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class Wiring {
public:
    Wiring() = default;
    /* Throws NetlistError for a malformed text. */
    Wiring(std::string_view text, const std::string &file, const std::vector<jtag::DeviceModel> &models);

    /* A fault option's value: "open:DEV.PIN", "short:NET1,NET2",
     * "stuck0:NET" or "stuck1:NET". Throws std::invalid_argument with the
     * reason when it is malformed or names what the board lacks. */
    void addFault(const std::string &fault, const std::vector<jtag::DeviceModel> &models);

    const std::vector<Net> &nets() const { return nets_; }

    /* Sets every device's sensed levels from what the devices drive now. */
    void resolve(std::vector<jtag::Device> &devices) const;

private:
    std::size_t netIndex(const std::string &name) const; // throws std::invalid_argument
    std::size_t group(std::size_t net) const;

    std::vector<Net> nets_;
    std::vector<std::vector<int>> netOf_;      // [device][pin] -> net, -1 none
    std::vector<std::vector<bool>> open_;      // [device][pin] cut from its net
    std::vector<std::size_t> parent_;          // shorts join nets: union-find over nets
    std::vector<int> stuck_;                   // per net: -1, 0 or 1
    // Scratch of resolve, per group of shorted nets.
    mutable std::vector<int> level_, pull_, groupStuck_;
};

/* The pin a "DEV.PIN" text names; throws std::invalid_argument with the reason. */
PinRef findPin(std::string_view text, const std::vector<jtag::DeviceModel> &models);

} // namespace zel::sim

#endif
