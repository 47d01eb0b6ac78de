#include "cable/DemoBoard.h"

#include "boards/DemoBoard.h"

namespace zel::cable {

const std::vector<bsdl::Device> &demoDevices() {
    static const std::vector<bsdl::Device> devices = [] {
        std::vector<bsdl::Device> parsed;
        for (const auto &[file, text] : boards::demoBoard()) parsed.push_back(bsdl::parse(text, file));
        return parsed;
    }();
    return devices;
}

std::vector<jtag::DeviceSpec> demoBoard() {
    std::vector<jtag::DeviceSpec> specs;
    for (const bsdl::Device &d : demoDevices()) specs.push_back(specFromBsdl(d));
    return specs;
}

jtag::DeviceSpec specFromBsdl(const bsdl::Device &device) {
    jtag::DeviceSpec spec;
    spec.name = device.entity;
    spec.irLength = device.irLength;
    spec.irCapture = device.irCapture;
    if (spec.irCapture.empty() && device.irLength > 0)
        spec.irCapture = std::string(static_cast<std::size_t>(device.irLength - 1), '0') + "1";
    if (!device.idcodes.empty()) {
        uint32_t id = 0;
        for (char c : device.idcodes.front()) id = (id << 1) | static_cast<uint32_t>(c == '1');
        spec.idcode = id;
    }
    for (const bsdl::Instruction &ins : device.instructions)
        for (const std::string &op : ins.opcodes) spec.opcodes.push_back({ins.name, op});
    spec.boundaryLength = device.boundaryLength;
    return spec;
}

} // namespace zel::cable
