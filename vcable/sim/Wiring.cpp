#include "sim/Wiring.h"

#include <algorithm>
#include <strings.h>

#include "util/Text.h"

namespace zel::sim {

namespace {

bool sameNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

} // namespace

PinRef findPin(std::string_view text, const std::vector<jtag::DeviceModel> &models) {
    // Entity names hold no '.', port bits may not either: the first '.' splits.
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == text.size())
        throw std::invalid_argument("'" + std::string(text) + "' is not DEV.PIN");
    const std::string_view dev = text.substr(0, dot), pin = text.substr(dot + 1);
    PinRef ref;
    uint64_t index = 0;
    if (parseDecimal(dev, 1000000, index)) {
        if (index >= models.size())
            throw std::invalid_argument("device " + std::string(dev) + " out of range: the board has " +
                                        std::to_string(models.size()) + " devices");
        ref.device = static_cast<std::size_t>(index);
    } else {
        std::size_t found = 0, count = 0;
        for (std::size_t k = 0; k < models.size(); ++k)
            if (sameNoCase(models[k].name, dev)) {
                found = k;
                ++count;
            }
        if (count == 0) throw std::invalid_argument("no device " + std::string(dev) + " on the board");
        if (count > 1)
            throw std::invalid_argument(std::to_string(count) + " devices are " + std::string(dev) +
                                        ": name one by its index");
        ref.device = found;
    }
    const std::vector<jtag::PinModel> &pins = models[ref.device].pins;
    for (std::size_t p = 0; p < pins.size(); ++p)
        if (sameNoCase(pins[p].port, pin)) {
            ref.pin = p;
            return ref;
        }
    for (std::size_t p = 0; p < pins.size(); ++p)
        if (!pins[p].pin.empty() && sameNoCase(pins[p].pin, pin)) {
            ref.pin = p;
            return ref;
        }
    throw std::invalid_argument(models[ref.device].name + " (device " + std::to_string(ref.device) +
                                ") has no scan pin " + std::string(pin));
}

Wiring::Wiring(std::string_view text, const std::string &file, const std::vector<jtag::DeviceModel> &models) {
    netOf_.resize(models.size());
    open_.resize(models.size());
    for (std::size_t k = 0; k < models.size(); ++k) {
        netOf_[k].assign(models[k].pins.size(), -1);
        open_[k].assign(models[k].pins.size(), false);
    }
    int lineNo = 0;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++lineNo;
        const std::size_t hash = line.find('#');
        if (hash != std::string_view::npos) line = line.substr(0, hash);
        const std::vector<std::string_view> w = words(line);
        if (w.empty()) continue;
        const auto fail = [&](const std::string &reason) {
            throw NetlistError(file + ":" + std::to_string(lineNo) + ": " + reason);
        };
        Net net;
        net.name = std::string(w[0]);
        if (net.name.find('.') != std::string::npos || net.name.find(',') != std::string::npos)
            fail("net name '" + net.name + "' holds '.' or ','");
        for (const Net &other : nets_)
            if (sameNoCase(other.name, net.name)) fail("net " + net.name + " given twice");
        for (std::size_t i = 1; i < w.size(); ++i) {
            if (sameNoCase(w[i], "pullup") || sameNoCase(w[i], "pulldown")) {
                if (net.pull >= 0) fail("net " + net.name + " has two pulls");
                net.pull = sameNoCase(w[i], "pullup") ? 1 : 0;
                continue;
            }
            PinRef ref;
            try {
                ref = findPin(w[i], models);
            } catch (const std::invalid_argument &e) {
                fail(std::string("net ") + net.name + ": " + e.what());
            }
            int &owner = netOf_[ref.device][ref.pin];
            if (owner >= 0)
                fail(std::string(w[i]) + " is already on net " + (static_cast<std::size_t>(owner) < nets_.size()
                                                                      ? nets_[static_cast<std::size_t>(owner)].name
                                                                      : net.name));
            owner = static_cast<int>(nets_.size());
            net.pins.push_back(ref);
        }
        if (net.pins.empty()) fail("net " + net.name + " joins no pin");
        nets_.push_back(std::move(net));
    }
    parent_.resize(nets_.size());
    for (std::size_t n = 0; n < nets_.size(); ++n) parent_[n] = n;
    stuck_.assign(nets_.size(), -1);
}

std::size_t Wiring::netIndex(const std::string &name) const {
    for (std::size_t n = 0; n < nets_.size(); ++n)
        if (sameNoCase(nets_[n].name, name)) return n;
    throw std::invalid_argument(nets_.empty() ? "no net " + name + ": the board has no netlist"
                                              : "no net " + name + " on the board");
}

std::size_t Wiring::group(std::size_t net) const {
    while (parent_[net] != net) net = parent_[net];
    return net;
}

void Wiring::addFault(const std::string &fault, const std::vector<jtag::DeviceModel> &models) {
    const std::size_t colon = fault.find(':');
    const std::string kind = fault.substr(0, colon), what = colon == std::string::npos ? "" : fault.substr(colon + 1);
    if (colon == std::string::npos || what.empty())
        throw std::invalid_argument("expected open:DEV.PIN, short:NET1,NET2, stuck0:NET or stuck1:NET");
    if (kind == "open") {
        const PinRef ref = findPin(what, models);
        if (netOf_.empty() || netOf_[ref.device][ref.pin] < 0) throw std::invalid_argument(what + " is on no net");
        open_[ref.device][ref.pin] = true;
    } else if (kind == "short") {
        const std::size_t comma = what.find(',');
        if (comma == std::string::npos) throw std::invalid_argument("expected short:NET1,NET2");
        const std::size_t first = netIndex(what.substr(0, comma)), second = netIndex(what.substr(comma + 1));
        if (first == second) throw std::invalid_argument("a net shorted to itself");
        // Nets already joined by other shorts (A,B then B,A, or A,B B,C A,C) stay one.
        const std::size_t a = group(first), b = group(second);
        parent_[std::max(a, b)] = std::min(a, b);
    } else if (kind == "stuck0" || kind == "stuck1") {
        const std::size_t net = netIndex(what);
        const int level = kind == "stuck1" ? 1 : 0;
        if (stuck_[net] >= 0 && stuck_[net] != level)
            throw std::invalid_argument("net " + nets_[net].name + " is stuck at " + std::to_string(stuck_[net]) +
                                        " already");
        stuck_[net] = level;
    } else {
        throw std::invalid_argument("unknown fault '" + kind + "': open, short, stuck0 or stuck1");
    }
}

void Wiring::resolve(std::vector<jtag::Device> &devices) const {
    // Per group of shorted nets: the AND of its drivers (-1 none), of its stuck levels, and of its pulls.
    const std::size_t n = nets_.size();
    level_.assign(n, -1);
    pull_.assign(n, -1);
    groupStuck_.assign(n, -1);
    std::vector<int> &stuck = groupStuck_;
    const auto both = [](int a, int b) { return a < 0 ? b : b < 0 ? a : (a & b); };
    for (std::size_t net = 0; net < n; ++net) {
        const std::size_t g = group(net);
        stuck[g] = both(stuck[g], stuck_[net]);
        pull_[g] = both(pull_[g], nets_[net].pull);
    }
    for (std::size_t k = 0; k < devices.size() && k < netOf_.size(); ++k) {
        const jtag::DeviceModel &m = devices[k].model();
        for (std::size_t p = 0; p < m.pins.size(); ++p) {
            const int net = netOf_[k][p];
            if (net < 0 || open_[k][p]) continue;
            const std::size_t g = group(static_cast<std::size_t>(net));
            const int d = devices[k].drive(p);
            if (d >= 0)
                level_[g] = both(level_[g], d);
            else
                pull_[g] = both(pull_[g], m.pins[p].releasedPull);
        }
    }
    for (std::size_t k = 0; k < devices.size(); ++k) {
        const jtag::DeviceModel &m = devices[k].model();
        std::vector<uint8_t> &sensed = devices[k].sensed();
        for (std::size_t p = 0; p < m.pins.size(); ++p) {
            const int net = k < netOf_.size() ? netOf_[k][p] : -1;
            int v;
            if (net < 0 || open_[k][p]) {
                v = devices[k].drive(p);
                if (v < 0) v = m.pins[p].releasedPull;
            } else {
                const std::size_t g = group(static_cast<std::size_t>(net));
                v = stuck[g] >= 0 ? stuck[g] : level_[g] >= 0 ? level_[g] : pull_[g];
            }
            sensed[p] = static_cast<uint8_t>(v != 0); // -1, nothing at all, floats to 1
        }
    }
}

} // namespace zel::sim
