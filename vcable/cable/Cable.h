/*
 * The narrow interface between the JTAG logic and whatever drives the wires.
 * A cable kind is one class behind it and one row of the registry
 * (cable/Registry.h); everything above (detection, shifts, navigation,
 * waits, pins, SVF output) is written once, against this.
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
#include <string>
#include <vector>

#include "util/Pin.h"

namespace zel::cable {

using zel::Pin;
using zel::PIN_COUNT;

/* The transport failed (connection lost, write refused, a malformed
 * answer). */
class CableError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Cable {
public:
    virtual ~Cable() = default;

    /* n TCK cycles: cycle i drives TMS bit i of tms and TDI bit i of tdi
     * (the library's bit order) and writes the TDO it sampled into bit i of
     * tdo, unless tdo is null. Other bits of tdo's bytes are left as they
     * are. A kind that gathers cycles for its link may write tdo as late as
     * the next flush(): tdo must live until then. Every kind implements
     * this. */
    virtual void clock(const uint8_t *tms, const uint8_t *tdi, uint8_t *tdo, std::size_t n) = 0;

    /* The shapes of clock the TAP driver uses. By default they build the
     * vectors and call clock; a kind with a quicker way overrides them. */
    /* n cycles with TMS bit i of tms and TDI at the level tdi. */
    virtual void clockTms(const uint8_t *tms, std::size_t n, bool tdi);
    /* n cycles with TMS and TDI held (a wait in a stable state clocks
     * millions of them). */
    virtual void clockRepeat(bool tms, bool tdi, uint64_t n);
    /* n cycles with TMS 0 but in the last, which has lastTms. */
    virtual void shift(const uint8_t *tdi, uint8_t *tdo, std::size_t n, bool lastTms);

    /* A scan whose bits fit one shift call, whole: the TMS walk into
     * Shift-xR with TDI at tdiLevel, the n bits (TMS 1 in the last), then the
     * walk out with TDI at the last bit shifted. By default those three
     * calls; a kind with a quicker way overrides it. */
    virtual void shortScan(const uint8_t *into, std::size_t intoLength, const uint8_t *tdi, uint8_t *tdo,
                           std::size_t n, const uint8_t *out, std::size_t outLength, bool tdiLevel);

    /* The most cycles the TAP driver hands to one shift call when it owes
     * no progress report within them: a kind that waits for answers at the
     * end of each call asks for long ones. */
    virtual uint64_t shiftPiece() const { return uint64_t(1) << 16; }

    /* Drives a pin (not Tdo): TCK, TMS, TDI and the reset lines TRST and
     * SRST (both active low). A rising edge on Tck clocks the devices with
     * the current TMS and TDI. */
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
    /* Sends whatever the cable queued and takes in every TDO bit owed; all
     * of a library call's requests reach the target before it returns. */
    virtual void flush() = 0;
    /* Ends the link: what is queued goes out and a network peer is told
     * goodbye, within the cable's timeout. Closing twice is no error. The
     * destructor closes too, swallowing failures. */
    virtual void close() {}

    /* Warnings for the caller gathered since it last asked (a trace of the
     * board that stopped at its limit), oldest first. */
    virtual std::vector<std::string> takeWarnings() { return {}; }
    /* Whether takeWarnings has any to give: asked after every call, which
     * almost never has one. */
    virtual bool hasWarnings() const { return false; }

    /* What lies beyond the cable, lines for people ("" when the cable
     * cannot see it). */
    virtual std::string describe() const { return ""; }
};

} // namespace zel::cable

#endif
