#include "host/Detect.h"

#include <algorithm>

namespace zel::jtag {

namespace {

// Shifts `zeros` zeros and then as many ones through IR or DR from a fresh
// capture; returns what came out (2 * zeros bits) and the register's length:
// the ones come back after exactly that many bits behind the zeros.
struct Probe {
    BitString out;
    std::size_t length = 0;
    bool found = true;
};

// With `lastTry` false, a window too short for the chain is no error: the
// result then has found == false and the caller widens the window.
Probe probe(TapDriver &tap, Reg reg, std::size_t zeros, const char *what, bool lastTry = true) {
    BitString in(2 * zeros);
    fillBits(in.data(), zeros, zeros, true);
    Probe p;
    p.out = BitString(2 * zeros);
    tap.scan(reg, TapState::RunTestIdle, in.data(), p.out.data(), 2 * zeros);
    bool any0 = false, any1 = false;
    for (std::size_t i = 0; i < 2 * zeros; ++i) (p.out.get(i) ? any1 : any0) = true;
    if (!any1) throw ChainError(std::string("no chain found: TDO stays at 0 through the ") + what + " scan");
    if (!any0) throw ChainError(std::string("no chain found: TDO stays at 1 through the ") + what + " scan");
    std::size_t i = zeros;
    while (i < 2 * zeros && !p.out.get(i)) ++i;
    // What came back must be the pattern shifted in, whole: `zeros` zeros,
    // then ones to the end. Capture bits of a register longer than the
    // window fail this, since no capture holds such a run of zeros.
    bool whole = i < 2 * zeros;
    for (std::size_t k = i - zeros; whole && k < i; ++k) whole = !p.out.get(k);
    for (std::size_t k = i; whole && k < 2 * zeros; ++k) whole = p.out.get(k);
    if (!whole) {
        if (!lastTry) {
            p.found = false;
            return p;
        }
        throw ChainError(std::string("the ") + what + " chain is longer than " + std::to_string(zeros) +
                         " bits or broken: the bits shifted in never came back");
    }
    p.length = i - zeros;
    return p;
}

std::string firstOut(const BitString &bits, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += bits.get(i) ? '1' : '0';
    return s;
}

// Parses the DR after Test-Logic-Reset for `count` devices: an IDCODE
// starts with 1, a BYPASS bit is 0.
std::vector<std::optional<uint32_t>> parseIdcodes(const Probe &p, std::size_t count) {
    std::vector<std::optional<uint32_t>> ids;
    std::size_t at = 0;
    for (std::size_t k = 0; k < count; ++k) {
        if (at >= p.length) break;
        if (!p.out.get(at)) {
            ids.emplace_back();
            at += 1;
            continue;
        }
        uint32_t id = 0;
        for (std::size_t i = 0; i < 32; ++i) id |= static_cast<uint32_t>(p.out.get(at + i)) << i;
        if (((id >> 1) & 0x7FFu) == 0x7Fu)
            throw ChainError("device " + std::to_string(k) + " reads IDCODE " + idcodeText(id) +
                             " with the reserved manufacturer code 0x7F: the chain is broken");
        ids.emplace_back(id);
        at += 32;
    }
    if (ids.size() != count || at != p.length)
        throw ChainError("the data registers after reset hold " + std::to_string(p.length) + " bits, which " +
                         std::to_string(count) + (count == 1 ? " device's" : " devices'") +
                         " IDCODE and BYPASS registers do not fill");
    return ids;
}

// A known length outside what IEEE 1149.1 allows is no help: infer it.
int fixedLength(const std::vector<int> &fixed, std::size_t k) {
    const int f = k < fixed.size() ? fixed[k] : 0;
    return f >= 2 && f <= MAX_IR_LENGTH ? f : 0;
}

// Probes with a window that starts at `first` zeros and doubles up to
// `max`: real chains are short, so detecting one takes a few short scans
// (and a short scan file), while a chain longer than expected is still
// measured. A window too short never passes for a whole one: no capture
// holds the run of zeros the check asks for. `before` runs ahead of each
// scan (a reset, for the data registers).
template <class Before>
Probe probeGrowing(TapDriver &tap, Reg reg, std::size_t first, std::size_t max, const char *what, Before before) {
    for (std::size_t zeros = std::min(first, max);; zeros = std::min(2 * zeros, max)) {
        before();
        Probe p = probe(tap, reg, zeros, what, zeros == max);
        if (p.found) return p;
    }
}

// The data registers after reset, `count` devices expected: 32 bits each at
// most.
Probe readResetDr(TapDriver &tap, std::size_t count) {
    return probeGrowing(tap, Reg::DR, 32 * std::max<std::size_t>(count, 1) + 1, 32 * MAX_CHAIN_DEVICES, "IDCODE",
                        [&] { tap.reset(); });
}

Probe probeIr(TapDriver &tap) {
    return probeGrowing(tap, Reg::IR, 64, MAX_IR_LENGTH * MAX_CHAIN_DEVICES, "instruction register", [] {});
}

} // namespace

std::vector<int> splitIrCapture(const BitString &capture, std::size_t count, const std::vector<int> &fixed) {
    const std::size_t total = capture.size();
    auto fits = [&](std::size_t at, std::size_t len) {
        return at + len <= total && capture.get(at) && !capture.get(at + 1);
    };
    // ways[k][p]: splits of the first p bits into k registers, counted to 2.
    std::vector<std::vector<int>> ways(count + 1, std::vector<int>(total + 1, 0));
    ways[0][0] = 1;
    for (std::size_t k = 0; k < count; ++k)
        for (std::size_t p = 0; p < total; ++p) {
            if (!ways[k][p]) continue;
            const int f = fixedLength(fixed, k);
            for (int len = f > 0 ? f : 2; len <= (f > 0 ? f : MAX_IR_LENGTH); ++len)
                if (fits(p, static_cast<std::size_t>(len))) {
                    int &w = ways[k + 1][p + static_cast<std::size_t>(len)];
                    w = std::min(2, w + ways[k][p]);
                }
        }
    const std::string bits = firstOut(capture, total);
    const std::string chain = std::to_string(count) + (count == 1 ? " device" : " devices");
    if (ways[count][total] == 0)
        throw ChainError("IR capture bits " + bits + " (first out first) fit no chain of " + chain +
                         " whose instruction registers capture ...01");
    if (ways[count][total] > 1)
        throw ChainError("IR capture bits " + bits + " (first out first) split into " + chain +
                         " in more than one way: give the IR lengths or use the device database");
    // Walk back from the end: each step has exactly one way in.
    std::vector<int> lengths(count);
    std::size_t p = total;
    for (std::size_t k = count; k-- > 0;) {
        const int f = fixedLength(fixed, k);
        for (int len = f > 0 ? f : 2; len <= (f > 0 ? f : MAX_IR_LENGTH); ++len) {
            const std::size_t l = static_cast<std::size_t>(len);
            if (l <= p && ways[k][p - l] && fits(p - l, l)) {
                lengths[k] = len;
                p -= l;
                break;
            }
        }
    }
    return lengths;
}

Chain detectChain(TapDriver &tap, const DeviceLookup &lookup) {
    tap.reset();
    const Probe ir = probeIr(tap);
    if (ir.length == 0) throw ChainError("no chain found: TDI reaches TDO without an instruction register");
    BitString capture(ir.length);
    copyBits(capture.data(), 0, ir.out.data(), 0, ir.length);

    // Every device is in BYPASS now, which captures 0.
    // Each device has at least two IR bits, so the chain holds at most
    // ir.length / 2 BYPASS registers; the wider window lets a broken chain
    // show more than that.
    const Probe bypass = probe(tap, Reg::DR, std::min(ir.length, MAX_CHAIN_DEVICES), "BYPASS");
    for (std::size_t i = 0; i < bypass.length; ++i)
        if (bypass.out.get(i))
            throw ChainError("the BYPASS chain gives a 1 at bit " + std::to_string(i) +
                             " where BYPASS registers capture 0: the chain is broken");
    const std::size_t count = bypass.length;
    if (count == 0) throw ChainError("no chain found: the BYPASS chain has no register");
    if (count > ir.length / 2)
        throw ChainError(std::to_string(count) + " BYPASS registers but only " + std::to_string(ir.length) +
                         " instruction register bits: the chain is broken");

    const std::vector<std::optional<uint32_t>> ids = parseIdcodes(readResetDr(tap, count), count);
    Chain chain(count);
    std::vector<int> fixed(count, 0);
    for (std::size_t k = 0; k < count; ++k) {
        chain[k].idcode = ids[k];
        if (!lookup || !ids[k]) continue;
        if (std::optional<KnownDevice> known = lookup(*ids[k])) {
            fixed[k] = known->irLength;
            chain[k].bypass = known->bypass;
            chain[k].name = known->name;
        }
    }
    const std::vector<int> lengths = splitIrCapture(capture, count, fixed);
    for (std::size_t k = 0; k < count; ++k) {
        chain[k].irLength = lengths[k];
        if (chain[k].bypass.size() != static_cast<std::size_t>(lengths[k]))
            chain[k].bypass = std::string(static_cast<std::size_t>(lengths[k]), '1');
    }
    tap.reset();
    tap.goTo(TapState::RunTestIdle);
    return chain;
}

void readIdcodes(TapDriver &tap, Chain &chain) {
    const std::vector<std::optional<uint32_t>> ids = parseIdcodes(readResetDr(tap, chain.size()), chain.size());
    for (std::size_t k = 0; k < chain.size(); ++k) chain[k].idcode = ids[k];
    tap.reset();
    tap.goTo(TapState::RunTestIdle);
}

} // namespace zel::jtag
