/*
 * Chain detection from the chain alone, the way a careful host does it, and
 * one that does not trust what BYPASS registers or instruction registers
 * capture (some TAPs break IEEE 1149.1 there):
 *  1. Test-Logic-Reset, then an IR scan of zeros followed by ones: where
 *     the ones come back gives the total IR length whatever the IRs
 *     captured; the first bits out are the capture values; every IR ends up
 *     all ones (BYPASS) without ever updating zeros (EXTEST on many parts).
 *  2. A DR scan of zeros then ones through the BYPASS registers: the device
 *     count, again from where the ones come back. Then zeros through them,
 *     so that none holds a 1 (a BYPASS that captures the bit last updated
 *     into it shows itself here).
 *  3. Test-Logic-Reset again, a DR scan: each device gives a 32-bit IDCODE
 *     (first bit 1) or one BYPASS bit (0) when it has none.
 *  4. The IR capture bits split into one instruction register per device,
 *     each starting with the IEEE 1149.1 pattern ...01; IR lengths known
 *     for an IDCODE narrow the split. When no split lets every device
 *     conform, the one with the fewest devices that do not is taken if it
 *     is the only one.
 * A device that breaks the standard is reported through the warning
 * callback with its quirk; detection goes on. The chain is left in
 * Run-Test/Idle with IDCODE (or BYPASS) selected.
 */
#ifndef ZEL_JTAG_DETECT_H
#define ZEL_JTAG_DETECT_H

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/Bits.h"
#include "host/Chain.h"
#include "util/Idcode.h"
#include "host/TapDriver.h"

namespace zel::jtag {

/* The chain cannot be read: stuck TDO, a broken or ambiguous chain. */
class ChainError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/* What a device database knows of an IDCODE. */
struct KnownDevice {
    int irLength = 0;
    std::string bypass;
    std::string name;
};
using DeviceLookup = std::function<std::optional<KnownDevice>(uint32_t idcode)>;

/* Called once for each quirk of each device, after a chain is found. */
using Warn = std::function<void(const std::string &text)>;

/* Detects the chain (at most MAX_CHAIN_DEVICES devices); with a lookup,
 * known IDCODEs fix their IR length and bypass opcode (others are inferred;
 * bypass all ones). Throws ChainError. */
Chain detectChain(TapDriver &tap, const DeviceLookup &lookup = {}, const Warn &warn = {});

/* Re-reads the IDCODEs of the chain's devices in place (after a reset).
 * Throws ChainError when the chain does not hold that many devices. */
void readIdcodes(TapDriver &tap, Chain &chain);

struct IrSplit {
    std::vector<int> lengths;           // device 0 first
    std::vector<std::size_t> offCapture; // devices whose capture does not start 1, 0
};

/* Splits `capture` (bits in the order they came out, device 0 first) into
 * count instruction registers of 2 to 32 bits, each with bit 0 = 1 and
 * bit 1 = 0; fixed[k] > 0 fixes device k's length. When no such split
 * exists, the one with the fewest registers that break the pattern, if it is
 * the only one. Throws ChainError when no split fits, or more than one. */
IrSplit splitIrCapture(const BitString &capture, std::size_t count, const std::vector<int> &fixed);

} // namespace zel::jtag

#endif
