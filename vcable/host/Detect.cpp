#include "host/Detect.h"

#include <algorithm>
#include <limits>

namespace zel::jtag {

namespace {

// What a probe scan gave: the bits out and the register's length.
struct Probe {
    BitString out;
    std::size_t length = 0;
    bool found = true;
};

// Shifts n bits of `lead` and then n of the other level through IR or DR
// from a fresh capture; returns what came out (2n bits) and the register's
// length: the second run comes back exactly that many bits behind the
// first, whatever the registers captured. With `lastTry` false, a window
// too short for the chain is no error: the result then has found == false
// and the caller widens the window.
Probe probe(TapDriver &tap, Reg reg, std::size_t n, bool lead, const char *what, bool lastTry) {
    BitString in(2 * n, lead);
    fillBits(in.data(), n, n, !lead);
    Probe p;
    p.out = BitString(2 * n);
    tap.scan(reg, TapState::RunTestIdle, in.data(), p.out.data(), 2 * n);
    bool any0 = false, any1 = false;
    for (std::size_t i = 0; i < 2 * n; ++i) (p.out.get(i) ? any1 : any0) = true;
    // A window shorter than the captures may show one level only; the
    // widest one shows both unless TDO is stuck.
    if ((!any1 || !any0) && lastTry)
        throw ChainError(std::string("no chain found: TDO stays at ") + (any1 ? "1" : "0") + " through the " + what +
                         " scan");
    std::size_t i = n;
    while (i < 2 * n && p.out.get(i) == lead) ++i;
    // What came back must be the pattern shifted in, whole: n bits of lead,
    // then the other level to the end. Captures of a register longer than
    // the window fail this, since the run of lead bits must come out whole.
    bool whole = any0 && any1 && i < 2 * n;
    for (std::size_t k = i - n; whole && k < i; ++k) whole = p.out.get(k) == lead;
    for (std::size_t k = i; whole && k < 2 * n; ++k) whole = p.out.get(k) != lead;
    if (!whole) {
        if (!lastTry) {
            p.found = false;
            return p;
        }
        throw ChainError(std::string("the ") + what + " chain is longer than " + std::to_string(n - 1) +
                         " bits or broken: the bits shifted in never came back");
    }
    p.length = i - n;
    return p;
}

// Probes with a window that starts at `first` bits and doubles up to
// `max`: real chains are short, so detecting one takes a few short scans
// (and a short scan file), while a long chain is still measured in time
// that grows with its length. `before` runs ahead of each scan.
template <class Before>
Probe probeGrowing(TapDriver &tap, Reg reg, std::size_t first, std::size_t max, bool lead, const char *what,
                   Before before) {
    for (std::size_t n = std::min(first, max);; n = std::min(2 * n, max)) {
        before();
        Probe p = probe(tap, reg, n, lead, what, n == max);
        if (p.found) return p;
    }
}

// The IR path from reset (an IR that captures nothing then still holds
// its reset value): its length, and its capture bits as they came out.
// Ones come last, so every device is left with BYPASS.
Probe probeIr(TapDriver &tap) {
    return probeGrowing(tap, Reg::IR, 64, std::size_t(MAX_IR_LENGTH) * MAX_CHAIN_DEVICES + 1, false,
                        "instruction register", [&] { tap.reset(); });
}

// The data registers after reset, `count` devices expected: 32 bits each
// at most. Zeros come last, so BYPASS registers that capture what was
// updated into them are left with 0.
Probe readResetDr(TapDriver &tap, std::size_t count) {
    return probeGrowing(tap, Reg::DR, 32 * std::max<std::size_t>(count, 1) + 1, 32 * MAX_CHAIN_DEVICES + 1, true,
                        "IDCODE", [&] { tap.reset(); });
}

// With every device in BYPASS: shifts zeros through the `count` BYPASS
// registers and updates them, so that none holds a 1 for the reset read.
// Returns what they captured.
BitString flushBypass(TapDriver &tap, std::size_t count) {
    BitString zeros(count), out(count);
    tap.scan(Reg::DR, TapState::RunTestIdle, zeros.data(), out.data(), count);
    return out;
}

std::string firstOut(const BitString &bits, std::size_t from, std::size_t n) {
    std::string s;
    for (std::size_t i = from; i < from + n; ++i) s += bits.get(i) ? '1' : '0';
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

// Splits counted to 2: all that uniqueness needs.
int addWays(int a, int b) { return std::min(2, a + b); }

// The split in which every device captures ...01. Only positions where
// the capture reads 1, 0 can start a device, and the devices left need as
// many such positions, so the states are few: the work grows with the
// chain, not with its square. Ways counted to 2; the lengths filled in when
// there is exactly one.
int strictSplit(const BitString &capture, std::size_t count, const std::vector<int> &fixed,
                std::vector<int> &lengths) {
    const std::size_t total = capture.size();
    auto opens = [&](std::size_t p) { return p == total || (p + 1 < total && capture.get(p) && !capture.get(p + 1)); };
    // startsFrom[p]: positions from p on where a device can start.
    std::vector<std::size_t> startsFrom(total + 1, 0);
    for (std::size_t p = total; p-- > 0;) startsFrom[p] = startsFrom[p + 1] + (opens(p) ? 1 : 0);
    // at[p]: (devices before p, ways) for each way to have a device start at p.
    std::vector<std::vector<std::pair<std::size_t, int>>> at(total + 1);
    auto add = [&](std::size_t p, std::size_t k, int ways) {
        for (auto &[kk, w] : at[p])
            if (kk == k) {
                w = addWays(w, ways);
                return;
            }
        at[p].emplace_back(k, ways);
    };
    if (opens(0)) add(0, 0, 1);
    for (std::size_t p = 0; p < total; ++p)
        for (const auto &[k, ways] : at[p]) {
            if (k == count) continue;
            const int f = fixedLength(fixed, k);
            for (int len = f ? f : 2; len <= (f ? f : MAX_IR_LENGTH); ++len) {
                const std::size_t q = p + static_cast<std::size_t>(len);
                if (q > total || !opens(q)) continue;
                if (q == total ? k + 1 == count : startsFrom[q] >= count - (k + 1)) add(q, k + 1, ways);
            }
        }
    int found = 0;
    for (const auto &[k, ways] : at[total])
        if (k == count) found = ways;
    if (found != 1) return found;
    // Walk back from the end: each step has exactly one way in.
    lengths.assign(count, 0);
    std::size_t p = total;
    for (std::size_t k = count; k-- > 0;) {
        const int f = fixedLength(fixed, k);
        for (int len = f ? f : 2; len <= (f ? f : MAX_IR_LENGTH); ++len) {
            const std::size_t l = static_cast<std::size_t>(len);
            if (l > p) break;
            const auto &from = at[p - l];
            if (std::any_of(from.begin(), from.end(), [&](const auto &e) { return e.first == k; })) {
                lengths[k] = len;
                p -= l;
                break;
            }
        }
    }
    return 1;
}

// The split with the fewest devices whose capture does not start 1, 0,
// when no split lets every device conform; ways at that fewest counted to
// 2. Any position may start a device here, so each device's positions are
// bounded by the lengths the others can take.
int quirkySplit(const BitString &capture, std::size_t count, const std::vector<int> &fixed,
                std::vector<int> &lengths) {
    const std::size_t total = capture.size();
    auto conforms = [&](std::size_t p) { return p + 1 < total && capture.get(p) && !capture.get(p + 1); };
    auto shortest = [&](std::size_t k) -> std::size_t { return fixedLength(fixed, k) ? fixedLength(fixed, k) : 2; };
    auto longest = [&](std::size_t k) -> std::size_t {
        return fixedLength(fixed, k) ? fixedLength(fixed, k) : MAX_IR_LENGTH;
    };
    // lo[k], hi[k]: where device k can start; sums of the shortest and
    // longest lengths before it and after it.
    std::vector<std::size_t> minBefore(count + 1, 0), maxBefore(count + 1, 0), minAfter(count + 1, 0),
        maxAfter(count + 1, 0);
    for (std::size_t k = 0; k < count; ++k) {
        minBefore[k + 1] = minBefore[k] + shortest(k);
        maxBefore[k + 1] = maxBefore[k] + longest(k);
    }
    for (std::size_t k = count; k-- > 0;) {
        minAfter[k] = minAfter[k + 1] + shortest(k);
        maxAfter[k] = maxAfter[k + 1] + longest(k);
    }
    if (minAfter[0] > total || maxAfter[0] < total) return 0;
    std::vector<std::size_t> lo(count + 1), hi(count + 1);
    for (std::size_t k = 0; k <= count; ++k) {
        lo[k] = std::max(minBefore[k], total > maxAfter[k] ? total - maxAfter[k] : 0);
        hi[k] = std::min(maxBefore[k], total - minAfter[k]);
    }
    struct Best {
        std::size_t quirks = std::numeric_limits<std::size_t>::max();
        int ways = 0;
    };
    std::vector<std::vector<Best>> best(count + 1);
    for (std::size_t k = 0; k <= count; ++k) best[k].resize(hi[k] - lo[k] + 1);
    best[0][0] = {0, 1};
    for (std::size_t k = 0; k < count; ++k)
        for (std::size_t p = lo[k]; p <= hi[k]; ++p) {
            const Best from = best[k][p - lo[k]];
            if (!from.ways) continue;
            const std::size_t quirks = from.quirks + (conforms(p) ? 0 : 1);
            for (std::size_t len = shortest(k); len <= longest(k); ++len) {
                const std::size_t q = p + len;
                if (q < lo[k + 1] || q > hi[k + 1]) continue;
                Best &to = best[k + 1][q - lo[k + 1]];
                if (quirks < to.quirks)
                    to = {quirks, from.ways};
                else if (quirks == to.quirks)
                    to.ways = addWays(to.ways, from.ways);
            }
        }
    const Best end = best[count][total - lo[count]];
    if (end.ways != 1) return end.ways;
    lengths.assign(count, 0);
    std::size_t q = total, quirks = end.quirks;
    for (std::size_t k = count; k-- > 0;)
        for (std::size_t len = shortest(k); len <= longest(k); ++len) {
            if (len > q || q - len < lo[k] || q - len > hi[k]) continue;
            const std::size_t p = q - len;
            const Best &from = best[k][p - lo[k]];
            const std::size_t cost = conforms(p) ? 0 : 1;
            if (from.ways && from.quirks + cost == quirks) {
                lengths[k] = static_cast<int>(len);
                q = p;
                quirks -= cost;
                break;
            }
        }
    return 1;
}

} // namespace

IrSplit splitIrCapture(const BitString &capture, std::size_t count, const std::vector<int> &fixed) {
    IrSplit split;
    // A long chain's capture is cut short: a message is read by people.
    constexpr std::size_t SHOWN = 128;
    const std::string bits = capture.size() <= SHOWN ? firstOut(capture, 0, capture.size())
                                                      : firstOut(capture, 0, SHOWN) + "... (" +
                                                            std::to_string(capture.size()) + " bits)";
    const std::string chain = std::to_string(count) + (count == 1 ? " device" : " devices");
    const int strict = strictSplit(capture, count, fixed, split.lengths);
    if (strict > 1)
        throw ChainError("IR capture bits " + bits + " (first out first) split into " + chain +
                         " in more than one way: give the IR lengths or use the device database");
    if (strict == 1) return split;
    const int quirky = quirkySplit(capture, count, fixed, split.lengths);
    if (quirky == 0)
        throw ChainError("IR capture bits " + bits + " (first out first): " + std::to_string(capture.size()) +
                         " bits, which no instruction registers of " + chain + " fill");
    if (quirky > 1)
        throw ChainError("IR capture bits " + bits + " (first out first) fit no chain of " + chain +
                         " whose instruction registers capture ...01, and more than one split fits when some do "
                         "not: give the IR lengths or use the device database");
    std::size_t p = 0;
    for (std::size_t k = 0; k < count; ++k) {
        if (!(capture.get(p) && !capture.get(p + 1))) split.offCapture.push_back(k);
        p += static_cast<std::size_t>(split.lengths[k]);
    }
    return split;
}

Chain detectChain(TapDriver &tap, const DeviceLookup &lookup, const Warn &warn) {
    const Probe ir = probeIr(tap);
    if (ir.length == 0) throw ChainError("no chain found: TDI reaches TDO without an instruction register");
    BitString capture(ir.length);
    copyBits(capture.data(), 0, ir.out.data(), 0, ir.length);

    // Every device is in BYPASS now. Each has at least two IR bits, so the
    // chain holds at most ir.length / 2 BYPASS registers; the wider window
    // lets a broken chain show more than that. What they capture does not
    // matter: the probe counts the bits between its two runs.
    const Probe bypass =
        probe(tap, Reg::DR, std::min(ir.length, MAX_CHAIN_DEVICES) + 1, false, "BYPASS", true);
    const std::size_t count = bypass.length;
    if (count == 0) throw ChainError("no chain found: the BYPASS chain has no register");
    if (count > ir.length / 2)
        throw ChainError(std::to_string(count) + " BYPASS registers but only " + std::to_string(ir.length) +
                         " instruction register bits: the chain is broken");
    // The probe ended with ones: a BYPASS that captures what was updated
    // into it gives one back now, and holds 0 after.
    const BitString sticky = flushBypass(tap, count);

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
    const IrSplit split = splitIrCapture(capture, count, fixed);
    std::size_t offset = 0;
    std::vector<std::string> quirks;
    for (std::size_t k = 0; k < count; ++k) {
        ChainDevice &d = chain[k];
        d.irLength = split.lengths[k];
        if (d.bypass.size() != static_cast<std::size_t>(d.irLength))
            d.bypass = std::string(static_cast<std::size_t>(d.irLength), '1');
        const std::string who = "device " + std::to_string(k) + " (" + (d.name.empty() ? "" : d.name + ", ") +
                                (d.idcode ? idcodeText(*d.idcode) : std::string("no IDCODE")) + "): ";
        if (std::find(split.offCapture.begin(), split.offCapture.end(), k) != split.offCapture.end()) {
            std::string bits = firstOut(capture, offset, static_cast<std::size_t>(d.irLength));
            std::reverse(bits.begin(), bits.end());
            quirks.push_back(who + "its IR captures " + bits + ", not ...01; IR length " +
                             std::to_string(d.irLength) +
                             (fixedLength(fixed, k) ? " from the device database" : " inferred from the chain"));
        }
        if (sticky.get(k)) quirks.push_back(who + "its BYPASS register captures the bit last updated into it, not 0");
        offset += static_cast<std::size_t>(d.irLength);
    }
    tap.reset();
    tap.goTo(TapState::RunTestIdle);
    if (warn)
        for (const std::string &q : quirks) warn(q);
    return chain;
}

void readIdcodes(TapDriver &tap, Chain &chain) {
    // BYPASS registers that capture what was last updated into them must
    // hold 0 for the read: every device to BYPASS, then zeros through them.
    std::size_t irBits = 0;
    for (const ChainDevice &d : chain) irBits += static_cast<std::size_t>(std::max(d.irLength, 2));
    if (!chain.empty()) {
        BitString ones(irBits, true);
        tap.scan(Reg::IR, TapState::RunTestIdle, ones.data(), nullptr, irBits);
        flushBypass(tap, chain.size());
    }
    const std::vector<std::optional<uint32_t>> ids = parseIdcodes(readResetDr(tap, chain.size()), chain.size());
    for (std::size_t k = 0; k < chain.size(); ++k) chain[k].idcode = ids[k];
    tap.reset();
    tap.goTo(TapState::RunTestIdle);
}

} // namespace zel::jtag
