#include "sim/DemoBoard.h"

#include "sim/DemoBoardFiles.h"

namespace zel::sim {

const std::vector<bsdl::Device> &demoDevices() {
    static const std::vector<bsdl::Device> devices = [] {
        std::vector<bsdl::Device> parsed;
        for (const auto &[file, text] : boards::demoBoard()) parsed.push_back(bsdl::parse(text, file));
        return parsed;
    }();
    return devices;
}

std::vector<jtag::DeviceModel> demoBoard() {
    std::vector<jtag::DeviceModel> models;
    for (const bsdl::Device &d : demoDevices()) models.push_back(modelFromBsdl(d));
    return models;
}

jtag::DeviceModel modelFromBsdl(const bsdl::Device &device) {
    jtag::DeviceModel model;
    model.name = device.entity;
    model.irLength = device.irLength;
    model.irCapture = device.irCapture;
    if (model.irCapture.empty() && device.irLength > 0)
        model.irCapture = std::string(static_cast<std::size_t>(device.irLength - 1), '0') + "1";
    if (!device.idcodes.empty()) {
        uint32_t id = 0;
        for (char c : device.idcodes.front()) id = (id << 1) | static_cast<uint32_t>(c == '1');
        model.idcode = id;
    }
    for (const bsdl::Instruction &ins : device.instructions)
        for (const std::string &op : ins.opcodes) model.opcodes.push_back({ins.name, op});
    model.boundaryLength = device.boundaryLength;
    return model;
}

} // namespace zel::sim
