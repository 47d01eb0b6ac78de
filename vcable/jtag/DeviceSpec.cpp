/*
 * Looks up, builds and checks descriptions of JTAG devices whose instruction codes are strings of
 * binary digits. A minimal description can be made from just an IDCODE and a register length, and
 * the check reports problems as text, not exceptions.
 */
#include "jtag/DeviceSpec.h"

#include <cstdio>
#include <strings.h>

namespace zel::jtag {

// Ignores case and takes the first match; an empty string means the instruction is not listed.
std::string DeviceSpec::opcode(const std::string &instruction) const {
    for (const Opcode &op : opcodes)
        if (strcasecmp(op.instruction.c_str(), instruction.c_str()) == 0) return op.bits;
    return "";
}

DeviceSpec plainDevice(std::optional<uint32_t> idcode, int irLength) {
    DeviceSpec spec;
    // Clamped so that a negative length cannot turn into a huge string size; spec.irLength still
    // keeps the value given.
    const std::size_t n = irLength > 0 ? static_cast<std::size_t>(irLength) : 0;
    spec.name = idcode ? "device " + idcodeText(*idcode) : "device without IDCODE";
    spec.irLength = irLength;
    // The rightmost digit is the 1: length 4 gives "0001".
    spec.irCapture = n ? std::string(n - 1, '0') + "1" : "";
    spec.idcode = idcode;
    // IEEE 1149.1 reserves the all-ones code for BYPASS.
    spec.opcodes.push_back({"BYPASS", std::string(n, '1')});
    if (idcode && n) spec.opcodes.push_back({"IDCODE", std::string(n - 1, '1') + "0"});
    return spec;
}

namespace {

bool isPattern(const std::string &bits, int length, bool allowX) {
    if (bits.size() != static_cast<std::size_t>(length)) return false;
    for (char c : bits)
        if (c != '0' && c != '1' && !(allowX && (c == 'X' || c == 'x'))) return false;
    return true;
}

} // namespace

// Returns the first problem found, or an empty string when there is none.
std::string checkSpec(const DeviceSpec &spec) {
    const std::string who = spec.name.empty() ? "device" : spec.name;
    // Tested first because isPattern() converts the length to an unsigned size.
    if (spec.irLength < 2 || spec.irLength > MAX_IR_LENGTH)
        return who + ": IR length " + std::to_string(spec.irLength) + " outside 2 to 32";
    if (!isPattern(spec.irCapture, spec.irLength, true))
        return who + ": IR capture '" + spec.irCapture + "' is not " + std::to_string(spec.irLength) + " binary digits";
    // A device's IDCODE has bit 0 set by standard, which tells it from the 0 a bypass register
    // captures.
    if (spec.idcode && (*spec.idcode & 1u) == 0)
        return who + ": IDCODE " + idcodeText(*spec.idcode) + " has bit 0 clear";
    for (const Opcode &op : spec.opcodes)
        if (!isPattern(op.bits, spec.irLength, true))
            return who + ": opcode '" + op.bits + "' of " + op.instruction + " is not " +
                   std::to_string(spec.irLength) + " binary digits";
    if (spec.boundaryLength < 0) return who + ": negative boundary length";
    return "";
}

std::string idcodeText(uint32_t idcode) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", idcode);
    return text;
}

} // namespace zel::jtag
