/*
 * The narrow interface between the JTAG logic and whatever drives the wires:
 * clock TMS and TDI bits, read TDO, set and read pins, wait, flush. The
 * in-process board and the remote_bitbang client implement it; nothing above
 * this interface knows which one it drives.
 *
 * A TCK cycle drives TMS and TDI with TCK low, samples TDO, raises TCK (the
 * devices act on that edge) and lowers it again. Cycles start with a falling
 * edge when a caller left TCK high through setPin. Failures of the transport
 * throw CableError.
 */
#ifndef ZEL_CABLE_CABLE_H
#define ZEL_CABLE_CABLE_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace zel::cable {

enum class Pin : uint32_t { Tck = 0, Tms = 1, Tdi = 2, Tdo = 3, Trst = 4, Srst = 5 };
constexpr uint32_t PIN_COUNT = 6;

/* The transport failed (connection lost, write refused). */
class CableError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Cable {
public:
    virtual ~Cable() = default;

    /* n TCK cycles, cycle i with TMS bit i of tms (the library's bit order)
     * and TDI at the level tdi. */
    virtual void clockTms(const uint8_t *tms, std::size_t n, bool tdi) = 0;

    /* n TCK cycles with TMS and TDI held at the given levels (a wait in a
     * stable state clocks millions of them). */
    virtual void clockRepeat(bool tms, bool tdi, uint64_t n) = 0;

    /* n TCK cycles with TMS 0 but in the last, which has lastTms; cycle i
     * drives TDI bit i of tdi and writes the TDO it sampled into bit i of
     * tdo (unless tdo is null). Other bits of tdo's bytes are left as they
     * are. */
    virtual void shift(const uint8_t *tdi, uint8_t *tdo, std::size_t n, bool lastTms) = 0;

    /* Drives a pin (not Tdo). A rising edge on Tck clocks the devices with
     * the current TMS and TDI; TRST low holds them in reset. */
    virtual void setPin(Pin pin, bool level) = 0;
    /* The level of a pin: as last driven, or TDO as the board drives it. */
    virtual bool getPin(Pin pin) = 0;

    /* A pause with TCK stopped. */
    virtual void wait(uint64_t microseconds) = 0;
    /* The TCK frequency for what follows. */
    virtual void setFrequency(uint32_t kHz) = 0;
    /* Whether the target has power. */
    virtual bool powered() const = 0;
    /* Whether the cable reaches the target: a powered board, a remote link
     * that has not failed. */
    virtual bool connected() const { return powered(); }
    /* Sends whatever the cable queued. */
    virtual void flush() = 0;
};

} // namespace zel::cable

#endif
