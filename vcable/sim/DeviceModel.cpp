#include "sim/DeviceModel.h"

#include <strings.h>

namespace zel::jtag {

std::string DeviceModel::opcode(const std::string &instruction) const {
    for (const Opcode &op : opcodes)
        if (strcasecmp(op.instruction.c_str(), instruction.c_str()) == 0) return op.bits;
    return "";
}

DeviceModel plainDevice(std::optional<uint32_t> idcode, int irLength) {
    DeviceModel model;
    const std::size_t n = irLength > 0 ? static_cast<std::size_t>(irLength) : 0;
    model.name = idcode ? "device " + idcodeText(*idcode) : "device without IDCODE";
    model.irLength = irLength;
    model.irCapture = n ? std::string(n - 1, '0') + "1" : "";
    model.idcode = idcode;
    model.opcodes.push_back({"BYPASS", std::string(n, '1')});
    if (idcode && n) model.opcodes.push_back({"IDCODE", std::string(n - 1, '1') + "0"});
    return model;
}

namespace {

bool isPattern(const std::string &bits, int length, bool allowX) {
    if (bits.size() != static_cast<std::size_t>(length)) return false;
    for (char c : bits)
        if (c != '0' && c != '1' && !(allowX && (c == 'X' || c == 'x'))) return false;
    return true;
}

} // namespace

std::string checkModel(const DeviceModel &model) {
    const std::string who = model.name.empty() ? "device" : model.name;
    if (model.irLength < 2 || model.irLength > MAX_IR_LENGTH)
        return who + ": IR length " + std::to_string(model.irLength) + " outside 2 to 32";
    if (!isPattern(model.irCapture, model.irLength, true))
        return who + ": IR capture '" + model.irCapture + "' is not " + std::to_string(model.irLength) + " binary digits";
    if (model.idcode && (*model.idcode & 1u) == 0)
        return who + ": IDCODE " + idcodeText(*model.idcode) + " has bit 0 clear";
    for (const Opcode &op : model.opcodes)
        if (!isPattern(op.bits, model.irLength, true))
            return who + ": opcode '" + op.bits + "' of " + op.instruction + " is not " +
                   std::to_string(model.irLength) + " binary digits";
    if (model.boundaryLength < 0) return who + ": negative boundary length";
    const auto isCell = [&](int c) { return c >= -1 && c < model.boundaryLength; };
    for (const PinModel &p : model.pins)
        if (!isCell(p.output) || !isCell(p.control)) return who + ": pin " + p.port + " names a cell out of range";
    if (!model.cellPin.empty() && model.cellPin.size() != static_cast<std::size_t>(model.boundaryLength))
        return who + ": " + std::to_string(model.cellPin.size()) + " cell captures for " +
               std::to_string(model.boundaryLength) + " cells";
    for (int pin : model.cellPin)
        if (pin < -1 || pin >= static_cast<int>(model.pins.size())) return who + ": a cell captures no pin of it";
    for (const auto &[cell, value] : model.resetCells)
        if (!isCell(cell) || cell < 0) return who + ": reset cell " + std::to_string(cell) + " out of range";
    return "";
}

} // namespace zel::jtag
