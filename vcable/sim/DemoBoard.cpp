#include "sim/DemoBoard.h"

#include "sim/DemoBoardFiles.h"

#include <unordered_map>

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

namespace {

using bsdl::CellFunction;

bool drives(CellFunction f) { return f == CellFunction::Output2 || f == CellFunction::Output3 || f == CellFunction::Bidir; }
bool senses(CellFunction f) {
    return f == CellFunction::Input || f == CellFunction::Bidir || f == CellFunction::Clock ||
           f == CellFunction::ObserveOnly;
}

// Each pin's driver and its enable, each sensing cell's pin, from the cells
// of the BOUNDARY_REGISTER; pins named as the first package names them.
void addPins(jtag::DeviceModel &model, const bsdl::Device &device) {
    if (device.boundaryLength == 0) return;
    const bsdl::Package *package = device.package();
    std::unordered_map<std::string, int> index;
    for (const std::string &bit : device.portBits()) {
        index.emplace(bit, static_cast<int>(model.pins.size()));
        model.pins.push_back({bit, package ? package->pinOf(bit) : std::string(), -1, -1, false, -1});
    }
    model.cellPin.assign(static_cast<std::size_t>(device.boundaryLength), -1);
    for (const bsdl::BoundaryCell &c : device.boundaryCells) {
        if (c.kind == CellFunction::Controlr)
            for (const bsdl::BoundaryCell &user : device.boundaryCells)
                if (user.control == c.number) {
                    model.resetCells.emplace_back(c.number, user.disableValue == "1");
                    break;
                }
        const auto it = index.find(c.port);
        if (it == index.end()) continue;
        jtag::PinModel &pin = model.pins[static_cast<std::size_t>(it->second)];
        if (senses(c.kind)) model.cellPin[static_cast<std::size_t>(c.number)] = it->second;
        if (drives(c.kind) && pin.output < 0) {
            pin.output = c.number;
            pin.control = c.control;
            pin.disableValue = c.disableValue == "1";
            if (c.disableResult == "PULL0" || c.disableResult == "WEAK0") pin.releasedPull = 0;
            if (c.disableResult == "PULL1" || c.disableResult == "WEAK1") pin.releasedPull = 1;
        }
    }
}

} // namespace

sim::Wiring demoWiring() {
    const auto &[name, text] = boards::demoNetlist();
    return sim::Wiring(text, name, demoBoard());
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
    addPins(model, device);
    return model;
}

} // namespace zel::sim
