#include "host/Chain.h"

#include <cstring>
#include <optional>
#include <vector>

#include "util/Bits.h"

namespace zel::jtag {

TdoMismatch::TdoMismatch(uint64_t bit, bool expected, uint64_t attempts)
    : std::runtime_error("TDO mismatch at bit " + std::to_string(bit) + ": expected " + (expected ? "1" : "0") +
                         ", read " + (expected ? "0" : "1") + " (" + std::to_string(attempts) +
                         (attempts == 1 ? " attempt)" : " attempts)")),
      bit_(bit) {}

void putBinary(uint8_t *dst, std::size_t at, const std::string &binary) {
    const std::size_t n = binary.size();
    for (std::size_t i = 0; i < n; ++i) setBit(dst, at + i, binary[n - 1 - i] == '1');
}

namespace {

std::string outOfRange(std::size_t device, std::size_t count) {
    return "device index " + std::to_string(device) + " out of range: chain has " + std::to_string(count) +
           (count == 1 ? " device" : " devices");
}

// The bits around one device: the other devices' bypass opcodes (IR) or
// BYPASS bits (DR), before it (nearer TDO) and after it.
struct Frame {
    std::size_t before = 0, after = 0;
    std::vector<uint8_t> tdiBefore, tdoBefore, tdiAfter, tdoAfter;
};

Frame frameFor(const Chain &chain, const ScanRequest &r) {
    Frame f;
    const std::size_t d = *r.device;
    auto length = [&](std::size_t k) -> std::size_t {
        if (r.reg == Reg::DR) return 1;
        if (chain[k].irLength <= 0 || chain[k].bypass.size() != static_cast<std::size_t>(chain[k].irLength))
            throw std::invalid_argument("device " + std::to_string(k) +
                                        " has no IR length and bypass opcode: set them or detect the chain");
        return static_cast<std::size_t>(chain[k].irLength);
    };
    for (std::size_t k = 0; k < d; ++k) f.before += length(k);
    for (std::size_t k = d + 1; k < chain.size(); ++k) f.after += length(k);
    f.tdiBefore.assign(bytesFor(f.before), 0);
    f.tdoBefore.assign(bytesFor(f.before), 0);
    f.tdiAfter.assign(bytesFor(f.after), 0);
    f.tdoAfter.assign(bytesFor(f.after), 0);
    if (r.reg == Reg::IR) {
        std::size_t at = 0;
        for (std::size_t k = 0; k < d; at += chain[k].bypass.size(), ++k)
            putBinary(f.tdiBefore.data(), at, chain[k].bypass);
        at = 0;
        for (std::size_t k = d + 1; k < chain.size(); at += chain[k].bypass.size(), ++k)
            putBinary(f.tdiAfter.data(), at, chain[k].bypass);
    }
    return f;
}

} // namespace

void runScan(TapDriver &tap, const Chain &chain, const ScanRequest &r, const RetryPolicy &retry,
             const Progress &progress) {
    if (r.device && *r.device >= chain.size()) throw std::invalid_argument(outOfRange(*r.device, chain.size()));
    const std::size_t n = static_cast<std::size_t>(r.bits);
    // Made only where needed: a short scan of the chain feels even empty ones.
    std::optional<std::vector<uint8_t>> expected;
    if (r.tdoMask) expected.emplace(r.tdo, r.tdo + bytesFor(n));
    std::optional<Frame> frame;
    if (r.device) frame = frameFor(chain, r);
    const TapState pause = r.reg == Reg::IR ? TapState::PauseIR : TapState::PauseDR;
    const uint64_t attempts = uint64_t(retry.retries) + 1;
    // Every field given: a scan default-made and then filled is zeroed as a
    // block first, a cost a short scan feels.
    Scan scan{r.reg,
              false,
              r.exit,
              {nullptr, nullptr, 0},
              {r.tdi, r.tdo, n},
              {nullptr, nullptr, 0},
              expected ? expected->data() : nullptr,
              r.tdoMask,
              r.tdiMask};
    if (r.device) {
        scan.header = {frame->tdiBefore.data(), frame->tdoBefore.data(), frame->before};
        scan.trailer = {frame->tdiAfter.data(), frame->tdoAfter.data(), frame->after};
    }
    for (uint64_t attempt = 1;; ++attempt) {
        scan.resume = r.resume && (attempt == 1 || tap.state() == pause);
        tap.scan(scan, progress, attempt == 1);
        if (r.tdo && n % 8) r.tdo[n / 8] = static_cast<uint8_t>(r.tdo[n / 8] & ((1u << (n % 8)) - 1u));
        if (!r.tdoMask) return;
        const std::size_t bad = firstDifference(r.tdo, expected->data(), r.tdoMask, n);
        if (bad == n) return;
        if (attempt >= attempts) throw TdoMismatch(bad, getBit(expected->data(), bad), attempts);
        tap.wait(retry.waitUs, false);
    }
}

} // namespace zel::jtag
