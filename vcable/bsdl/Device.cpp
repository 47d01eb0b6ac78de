#include "bsdl/Bsdl.h"
#include "bsdl/Lexer.h"
#include "util/Text.h"

namespace zel::bsdl {

ParseError::ParseError(const std::string &file, int line, const std::string &reason)
    : std::invalid_argument(file + ":" + std::to_string(line) + ": " + printable(reason)), file_(file), line_(line),
      reason_(printable(reason)) {}

const char *functionName(CellFunction function) {
    static const char *const names[] = {"input",    "output2", "output3", "control",     "controlr",
                                        "internal", "clock",   "bidir",   "observe_only"};
    return names[static_cast<int>(function)];
}

std::string Package::pinOf(std::string_view port) const {
    for (const Pin &p : pins)
        if (equalsNoCase(p.port, port))
            return p.pin;
    return {};
}

std::string Package::portOf(std::string_view pin) const {
    for (const Pin &p : pins)
        if (equalsNoCase(p.pin, pin))
            return p.port;
    return {};
}

bool Port::hasIndex(int index) const {
    int low = left < right ? left : right;
    int high = left < right ? right : left;
    return vector && index >= low && index <= high;
}

const Instruction *Device::instruction(std::string_view name) const {
    for (const Instruction &ins : instructions)
        if (equalsNoCase(ins.name, name))
            return &ins;
    return nullptr;
}

std::string Device::opcode(std::string_view name) const {
    const Instruction *ins = instruction(name);
    return ins && !ins->opcodes.empty() ? ins->opcodes.front() : std::string();
}

const Instruction *Device::instructionForOpcode(std::string_view bits) const {
    for (const Instruction &ins : instructions)
        for (const std::string &op : ins.opcodes) {
            if (op.size() != bits.size())
                continue;
            bool match = true;
            for (std::size_t i = 0; i < op.size() && match; ++i)
                match = op[i] == 'X' || op[i] == bits[i];
            if (match)
                return &ins;
        }
    return nullptr;
}

std::string Device::bypassOpcode() const {
    std::string bits = opcode("BYPASS");
    for (char &c : bits)
        if (c == 'X')
            c = '1';
    return bits;
}

const Port *Device::port(std::string_view name) const {
    for (const Port &p : ports)
        if (equalsNoCase(p.name, name))
            return &p;
    return nullptr;
}

const Package *Device::package(std::string_view name) const {
    if (name.empty())
        return packages.empty() ? nullptr : &packages.front();
    for (const Package &p : packages)
        if (equalsNoCase(p.name, name))
            return &p;
    return nullptr;
}

std::vector<std::string> Device::portBits() const {
    std::vector<std::string> bits;
    for (const Port &p : ports) {
        if (p.mode == "linkage")
            continue;
        if (!p.vector) {
            bits.push_back(p.name);
            continue;
        }
        const int step = p.left <= p.right ? 1 : -1;
        for (int i = p.left;; i += step) {
            bits.push_back(p.name + "(" + std::to_string(i) + ")");
            if (i == p.right)
                break;
        }
    }
    return bits;
}

} // namespace zel::bsdl
