/*
 * Chain detection from the chain alone, the way a careful host does it:
 *  1. Test-Logic-Reset, then one IR scan of zeros followed by ones: the
 *     first bits out are the IR capture values, the position where the ones
 *     come back gives the total IR length, and every IR ends up all ones
 *     (BYPASS) without ever updating zeros (EXTEST on many parts).
 *  2. A DR scan through the BYPASS registers: the device count.
 *  3. Test-Logic-Reset again, a DR scan: each device gives a 32-bit IDCODE
 *     (first bit 1) or one BYPASS bit (0) when it has none.
 *  4. The IR capture bits split into one instruction register per device,
 *     each starting with the IEEE 1149.1 pattern ...01; IR lengths known
 *     for an IDCODE narrow the split.
 * The chain is left in Run-Test/Idle with IDCODE (or BYPASS) selected.
 */
#ifndef ZEL_JTAG_DETECT_H
#define ZEL_JTAG_DETECT_H

#include <functional>
#include <optional>
#include <stdexcept>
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

/* The longest chain detection looks for. */
constexpr std::size_t MAX_CHAIN_DEVICES = 256;

/* What a device database knows of an IDCODE. */
struct KnownDevice {
    int irLength = 0;
    std::string bypass;
    std::string name;
};
using DeviceLookup = std::function<std::optional<KnownDevice>(uint32_t idcode)>;

/* Detects the chain; with a lookup, known IDCODEs fix their IR length and
 * bypass opcode (others are inferred; bypass all ones). Throws ChainError. */
Chain detectChain(TapDriver &tap, const DeviceLookup &lookup = {});

/* Re-reads the IDCODEs of the chain's devices in place (after a reset).
 * Throws ChainError when the chain does not hold that many devices. */
void readIdcodes(TapDriver &tap, Chain &chain);

/* Splits `capture` (bits in the order they came out, device 0 first) into
 * count instruction registers of 2 to 32 bits, each with bit 0 = 1 and
 * bit 1 = 0; fixed[k] > 0 fixes device k's length. Throws ChainError when no
 * split or more than one fits. */
std::vector<int> splitIrCapture(const BitString &capture, std::size_t count, const std::vector<int> &fixed);

} // namespace zel::jtag

#endif
