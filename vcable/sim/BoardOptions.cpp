#include "sim/BoardOptions.h"

#include "bsdl/Bsdl.h"
#include "sim/DemoBoard.h"
#include "util/Failure.h"
#include "util/Text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zel::sim {

namespace {

jtag::DeviceModel parseDevice(const Option &option) {
    const char *expected = "expected device=IDCODE:IRLEN[:capture=BITS|hold][:bypass=sticky] with IDCODE in hex or "
                           "none and IRLEN 2 to 32";
    std::vector<std::string> fields;
    for (std::size_t at = 0;;) {
        const std::size_t colon = option.value.find(':', at);
        fields.push_back(option.value.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
        if (colon == std::string::npos) break;
        at = colon + 1;
    }
    if (fields.size() < 2) malformedOption(option, expected);
    uint64_t irLength = 0;
    if (!parseDecimal(fields[1], jtag::MAX_IR_LENGTH, irLength) || irLength < 2) malformedOption(option, expected);
    std::optional<uint32_t> idcode;
    if (fields[0] != "none") {
        uint32_t v = 0;
        if (!jtag::parseIdcode(fields[0], v)) malformedOption(option, expected);
        if ((v & 1u) == 0) malformedOption(option, "an IDCODE has bit 0 set (a 0 there means no IDCODE: use none)");
        idcode = v;
    }
    jtag::DeviceModel model = jtag::plainDevice(idcode, static_cast<int>(irLength));
    bool captureGiven = false, bypassGiven = false;
    for (std::size_t i = 2; i < fields.size(); ++i) {
        std::string key, setting;
        if (!splitOption(fields[i], key, setting)) malformedOption(option, expected);
        if (key == "capture" && !captureGiven) {
            captureGiven = true;
            if (setting == "hold") {
                model.irCaptureHolds = true;
            } else if (setting.size() == irLength && setting.find_first_not_of("01") == std::string::npos) {
                model.irCapture = setting;
            } else {
                malformedOption(option, "expected capture=hold or capture= and " + std::to_string(irLength) +
                                            " binary digits, most significant first");
            }
        } else if (key == "bypass" && setting == "sticky" && !bypassGiven) {
            bypassGiven = true;
            model.stickyBypass = true;
        } else {
            malformedOption(option, expected);
        }
    }
    return model;
}

// A netlist file's text; std::runtime_error (code 7) when it cannot be read.
std::string readText(const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    std::string text;
    char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
    const int error = std::ferror(f) ? (errno ? errno : EIO) : 0;
    std::fclose(f);
    if (error) throw std::runtime_error("cannot read " + path + ": " + std::strerror(error));
    return text;
}

} // namespace

std::string BoardConfig::description() const {
    if (demo) {
        std::string names;
        for (const jtag::DeviceModel &d : devices) names += (names.empty() ? "" : ", ") + d.name;
        return "demo board: " + names;
    }
    const std::size_t n = devices.size();
    return "board of " + std::to_string(n) + (n == 1 ? " device" : " devices") + " from the open options";
}

BoardConfig parseBoardOptions(int32_t count, const char *const *options) {
    BoardConfig config;
    const Option *nets = nullptr, *trace = nullptr, *traceLimit = nullptr;
    std::vector<const Option *> faults;
    const std::vector<Option> split = splitOptions(
        count, options, {"device", "bsdl", "power", "frequency", "nets", "fault", "trace", "trace_limit"});
    for (const Option &o : split) {
        if (o.key == "trace" || o.key == "trace_limit") {
            const Option *&given = o.key == "trace" ? trace : traceLimit;
            if (given) malformedOption(o, "a board has one " + o.key + ", given already by '" + given->text + "'");
            given = &o;
            if (o.key == "trace") {
                if (o.value.empty()) malformedOption(o, "expected trace=PATH, the file to write");
                config.tracePath = o.value;
            } else {
                config.traceLimitMb = positiveOption(o, MAX_TRACE_LIMIT_MB,
                                                     "expected trace_limit=MB, 1 to " +
                                                         std::to_string(MAX_TRACE_LIMIT_MB) + " (MiB)");
            }
        } else if (o.key == "nets") {
            if (nets) malformedOption(o, "a board has one netlist, given already by '" + nets->text + "'");
            nets = &o;
        } else if (o.key == "fault") {
            faults.push_back(&o);
        } else if (o.key == "device" || o.key == "bsdl") {
            if (config.devices.size() == jtag::MAX_CHAIN_DEVICES)
                malformedOption(o, "a board holds at most " + std::to_string(jtag::MAX_CHAIN_DEVICES) + " devices");
            if (o.key == "device") {
                config.devices.push_back(parseDevice(o));
            } else {
                // A BSDL file that cannot be read is code 7, a malformed one
                // 1, as the exceptions of the reader say.
                config.described.push_back(bsdl::parseFile(o.value));
                config.devices.push_back(modelFromBsdl(config.described.back()));
            }
            config.demo = false;
        } else if (o.key == "power") {
            if (o.value != "on" && o.value != "off") malformedOption(o, "expected power=on or power=off");
            config.powered = o.value == "on";
        } else {
            config.kHz = parseFrequency(o.value);
        }
        config.options.push_back(o.text);
    }
    if (traceLimit && !trace) malformedOption(*traceLimit, "trace_limit= limits a trace: give trace=PATH too");
    if (config.demo) config.devices = demoBoard();
    // A netlist names devices and pins, so it is read once they are all known.
    if (nets)
        config.wiring = Wiring(readText(nets->value), nets->value, config.devices);
    else if (config.demo)
        config.wiring = demoWiring();
    for (const Option *o : faults) {
        try {
            config.wiring.addFault(o->value, config.devices);
        } catch (const std::invalid_argument &e) {
            malformedOption(*o, e.what());
        }
    }
    return config;
}

void startTrace(Board &board, const BoardConfig &config, VcdTrace::Warn warn) {
    if (config.tracePath.empty()) return;
    board.setTrace(std::make_unique<VcdTrace>(config.tracePath, config.traceLimitMb, std::move(warn)));
}

} // namespace zel::sim
