#include "bsdl/Bsdl.h"
#include "bsdl/Lexer.h"

namespace zel::bsdl {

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

} // namespace zel::bsdl
