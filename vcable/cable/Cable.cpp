#include "cable/Cable.h"

#include <algorithm>
#include <vector>

#include "util/Bits.h"

namespace zel::cable {

namespace {

// Cycles one default call hands to clock at a time.
constexpr std::size_t CHUNK = 1u << 16;

} // namespace

void Cable::clockTms(const uint8_t *tms, std::size_t n, bool tdi) {
    const std::vector<uint8_t> level(jtag::bytesFor(n), tdi ? 0xFF : 0x00);
    clock(tms, level.data(), nullptr, n);
}

void Cable::clockRepeat(bool tms, bool tdi, uint64_t n) {
    const std::size_t most = static_cast<std::size_t>(std::min<uint64_t>(n, CHUNK));
    const std::vector<uint8_t> tmsBits(jtag::bytesFor(most), tms ? 0xFF : 0x00);
    const std::vector<uint8_t> tdiBits(jtag::bytesFor(most), tdi ? 0xFF : 0x00);
    while (n) {
        const std::size_t m = static_cast<std::size_t>(std::min<uint64_t>(n, CHUNK));
        clock(tmsBits.data(), tdiBits.data(), nullptr, m);
        n -= m;
    }
}

void Cable::shift(const uint8_t *tdi, uint8_t *tdo, std::size_t n, bool lastTms) {
    if (n == 0) return;
    std::vector<uint8_t> tms(jtag::bytesFor(n), 0);
    jtag::setBit(tms.data(), n - 1, lastTms);
    clock(tms.data(), tdi, tdo, n);
}

void Cable::shortScan(const uint8_t *into, std::size_t intoLength, const uint8_t *tdi, uint8_t *tdo, std::size_t n,
                      const uint8_t *out, std::size_t outLength, bool tdiLevel) {
    clockTms(into, intoLength, tdiLevel);
    shift(tdi, tdo, n, true);
    clockTms(out, outLength, jtag::getBit(tdi, n - 1));
}

} // namespace zel::cable
