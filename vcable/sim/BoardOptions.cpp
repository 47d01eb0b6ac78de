#include "sim/BoardOptions.h"

#include "bsdl/Bsdl.h"
#include "sim/DemoBoard.h"
#include "util/Failure.h"
#include "util/Text.h"

namespace zel::sim {

namespace {

jtag::DeviceModel parseDevice(const Option &option) {
    const char *expected = "expected device=IDCODE:IRLEN with IDCODE in hex or none and IRLEN 2 to 32";
    const std::size_t colon = option.value.find(':');
    if (colon == std::string::npos) malformedOption(option, expected);
    const std::string id = option.value.substr(0, colon);
    uint64_t irLength = 0;
    if (!parseDecimal(option.value.substr(colon + 1), jtag::MAX_IR_LENGTH, irLength) || irLength < 2)
        malformedOption(option, expected);
    std::optional<uint32_t> idcode;
    if (id != "none") {
        uint32_t v = 0;
        if (!jtag::parseIdcode(id, v)) malformedOption(option, expected);
        if ((v & 1u) == 0) malformedOption(option, "an IDCODE has bit 0 set (a 0 there means no IDCODE: use none)");
        idcode = v;
    }
    return jtag::plainDevice(idcode, static_cast<int>(irLength));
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
    for (const Option &o : splitOptions(count, options, {"device", "bsdl", "power", "frequency"})) {
        if (o.key == "device" || o.key == "bsdl") {
            // A BSDL file that cannot be read is code 7, a malformed one 1,
            // as the exceptions of the reader say.
            config.devices.push_back(o.key == "device" ? parseDevice(o) : modelFromBsdl(bsdl::parseFile(o.value)));
            config.demo = false;
        } else if (o.key == "power") {
            if (o.value != "on" && o.value != "off") malformedOption(o, "expected power=on or power=off");
            config.powered = o.value == "on";
        } else {
            config.kHz = parseFrequency(o.value);
        }
        config.options.push_back(o.text);
    }
    if (config.demo) config.devices = demoBoard();
    return config;
}

} // namespace zel::sim
