/*
 * The scan chain as the host knows it (configured or detected), and scans
 * of the whole chain or of one device in it, with the TDO check under a
 * mask and its retries.
 */
#ifndef ZEL_JTAG_CHAIN_H
#define ZEL_JTAG_CHAIN_H

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/TapDriver.h"

namespace zel::jtag {

struct ChainDevice {
    int irLength = 0;               // 0: not known yet
    std::string bypass;             // irLength binary digits, most significant first
    std::optional<uint32_t> idcode; // none: the device has no IDCODE (or it was not read)
    std::string name;               // from the device database; may be empty
};

/* Device 0 nearest TDO. */
using Chain = std::vector<ChainDevice>;

/* TDO differed from the expected bits under the mask on every attempt. */
class TdoMismatch : public std::runtime_error {
public:
    TdoMismatch(uint64_t bit, bool expected, uint64_t attempts);
    uint64_t bit() const { return bit_; }

private:
    uint64_t bit_;
};

struct ScanRequest {
    Reg reg = Reg::DR;
    bool resume = false; // shift mode 1
    TapState exit = TapState::RunTestIdle;
    std::optional<std::size_t> device; // none: the whole chain; else one device of it
    uint64_t bits = 0;
    const uint8_t *tdi = nullptr;
    uint8_t *tdo = nullptr;           // in: expected bits when tdoMask is given; out: the captured bits
    const uint8_t *tdoMask = nullptr; // null: no check
    const uint8_t *tdiMask = nullptr; // recorded by observers, else ignored
};

struct RetryPolicy {
    uint32_t retries = 0; // repeats after a mismatch
    uint64_t waitUs = 0;  // before each repeat
};

/* Runs the scan. A device scan shifts the other devices' bypass opcodes
 * (IR) or one BYPASS bit each (DR) around the device's bits and returns the
 * device's bits alone. With a mask, a mismatch repeats the scan (a resumed
 * scan resumes again only when it ended in its Pause state; otherwise it
 * captures anew) and after the last attempt throws TdoMismatch; tdo then
 * holds what the last attempt captured. Observers see the first attempt
 * alone. Throws std::invalid_argument for a
 * device index not below the chain's count or a chain device without IR
 * length in a device IR scan. */
void runScan(TapDriver &tap, const Chain &chain, const ScanRequest &request, const RetryPolicy &retry,
             const Progress &progress = {});

/* The bits of a binary text (most significant first) into bits
 * [at, at + text length) of dst. */
void putBinary(uint8_t *dst, std::size_t at, const std::string &binary);

} // namespace zel::jtag

#endif
