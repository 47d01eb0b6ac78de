#include "api/TargetOptions.h"

#include "api/Failure.h"
#include "api/Text.h"
#include "bsdl/Bsdl.h"
#include "cable/DemoBoard.h"

namespace zel::api {

namespace {

[[noreturn]] void malformed(const std::string &option, const std::string &expected) {
    throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS, "target option '" + option + "': " + expected);
}

jtag::DeviceSpec parseDevice(const std::string &option, const std::string &value) {
    const char *expected = "expected device=IDCODE:IRLEN with IDCODE in hex or none and IRLEN 2 to 32";
    const std::size_t colon = value.find(':');
    if (colon == std::string::npos) malformed(option, expected);
    const std::string id = value.substr(0, colon);
    uint64_t irLength = 0;
    if (!parseDecimal(value.substr(colon + 1), jtag::MAX_IR_LENGTH, irLength) || irLength < 2)
        malformed(option, expected);
    std::optional<uint32_t> idcode;
    if (id != "none") {
        uint32_t v = 0;
        if (!parseIdcode(id, v)) malformed(option, expected);
        if ((v & 1u) == 0) malformed(option, "an IDCODE has bit 0 set (a 0 there means no IDCODE: use none)");
        idcode = v;
    }
    return jtag::plainDevice(idcode, static_cast<int>(irLength));
}

jtag::DeviceSpec parseBsdlDevice(const std::string &path) {
    try {
        return cable::specFromBsdl(bsdl::parseFile(path));
    } catch (const bsdl::IoError &e) {
        throw Failure(ZEL_RESULT_CODE_READ_WRITE_ERROR, e.what());
    } catch (const bsdl::ParseError &e) {
        throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS, e.what());
    }
}

} // namespace

uint32_t parseFrequency(const std::string &text) {
    uint64_t kHz = 0;
    if (!parseDecimal(text, MAX_KHZ, kHz) || kHz == 0)
        throw Failure(ZEL_RESULT_CODE_INVALID_TARGET_SPEED,
                      "TCK frequency '" + text + "' kHz outside 1 to " + std::to_string(MAX_KHZ));
    return static_cast<uint32_t>(kHz);
}

BoardConfig parseBoardOptions(int32_t count, const char *const *options) {
    if (count < 0) throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS, "option count " + std::to_string(count) + " < 0");
    if (count > 0 && !options)
        throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS, "option count " + std::to_string(count) + " without options");
    BoardConfig config;
    for (int32_t i = 0; i < count; ++i) {
        if (!options[i])
            throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS, "target option " + std::to_string(i) + " is null");
        const std::string option = options[i];
        std::string key, value;
        const bool hasValue = splitOption(option, key, value);
        const bool known = key == "device" || key == "bsdl" || key == "power" || key == "frequency";
        if (!known)
            throw Failure(ZEL_RESULT_CODE_INVALID_TARGET_OPTION,
                          "unknown target option '" + option + "': device, bsdl, power or frequency");
        if (!hasValue) malformed(option, "expected " + key + "=VALUE");
        if (key == "device" || key == "bsdl") {
            config.devices.push_back(key == "device" ? parseDevice(option, value) : parseBsdlDevice(value));
            config.demo = false;
        } else if (key == "power") {
            if (value != "on" && value != "off") malformed(option, "expected power=on or power=off");
            config.powered = value == "on";
        } else {
            config.kHz = parseFrequency(value);
        }
        config.options.push_back(option);
    }
    if (config.demo) config.devices = cable::demoBoard();
    return config;
}

} // namespace zel::api
