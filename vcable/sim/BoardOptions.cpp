#include "sim/BoardOptions.h"

#include <algorithm>
#include <array>

#include "util/Failure.h"
#include "util/Text.h"
#include "bsdl/Bsdl.h"
#include "sim/DemoBoard.h"

namespace zel::api {

namespace {

[[noreturn]] void malformed(const std::string &option, const std::string &expected) {
    throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS, "target option '" + option + "': " + expected);
}

jtag::DeviceModel parseDevice(const std::string &option, const std::string &value) {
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

jtag::DeviceModel parseBsdlDevice(const std::string &path) {
    try {
        return cable::modelFromBsdl(bsdl::parseFile(path));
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

namespace {

// The options as (option, key, value), after the checks every target
// shares: a sane array, keys among `keys`, a value after each.
std::vector<std::array<std::string, 3>> splitOptions(int32_t count, const char *const *options,
                                                     const std::vector<std::string> &keys) {
    if (count < 0) throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS, "option count " + std::to_string(count) + " < 0");
    if (count > 0 && !options)
        throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS, "option count " + std::to_string(count) + " without options");
    std::vector<std::array<std::string, 3>> split;
    for (int32_t i = 0; i < count; ++i) {
        if (!options[i])
            throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS, "target option " + std::to_string(i) + " is null");
        const std::string option = options[i];
        std::string key, value;
        const bool hasValue = splitOption(option, key, value);
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
            std::string names;
            for (std::size_t k = 0; k < keys.size(); ++k)
                names += (k == 0 ? "" : k + 1 == keys.size() ? " or " : ", ") + keys[k];
            throw Failure(ZEL_RESULT_CODE_INVALID_TARGET_OPTION, "unknown target option '" + option + "': " + names);
        }
        if (!hasValue) malformed(option, "expected " + key + "=VALUE");
        split.push_back({option, key, value});
    }
    return split;
}

} // namespace

BoardConfig parseBoardOptions(int32_t count, const char *const *options) {
    BoardConfig config;
    for (const auto &[option, key, value] : splitOptions(count, options, {"device", "bsdl", "power", "frequency"})) {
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

RemoteConfig parseRemoteOptions(int32_t count, const char *const *options) {
    RemoteConfig config;
    for (const auto &[option, key, value] : splitOptions(count, options, {"host", "port", "timeout", "frequency"})) {
        uint64_t number = 0;
        if (key == "host") {
            if (value.empty()) malformed(option, "expected host=NAME or address");
            config.host = value;
        } else if (key == "port") {
            if (!parseDecimal(value, 65535, number) || number == 0) malformed(option, "expected a port from 1 to 65535");
            config.port = static_cast<uint16_t>(number);
        } else if (key == "timeout") {
            if (!parseDecimal(value, 600000, number) || number == 0)
                malformed(option, "expected a timeout from 1 to 600000 ms");
            config.timeoutMs = static_cast<int>(number);
        } else {
            config.kHz = parseFrequency(value);
        }
        config.options.push_back(option);
    }
    return config;
}

} // namespace zel::api
