/*
 * A session's device database: IDCODE patterns with X bits, each naming a
 * device with its IR length and bypass instruction.
 */
#ifndef ZEL_DEVICEDATABASE_H
#define ZEL_DEVICEDATABASE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bsdl/Bsdl.h"
#include "util/Idcode.h"

namespace zel::db {

struct Entry {
    uint32_t value = 0; // IDCODE bits where mask is 1
    uint32_t mask = 0;  // 1 for each bit that must match; X bits are 0
    int irLength = 0;
    std::string bypass; // binary, most significant bit first, irLength characters
    std::string name;
};

using jtag::MAX_IR_LENGTH;

class DeviceDatabase {
public:
    /* Adds the devices of a device-data text: one device a line,
     * `PATTERN IRLEN BYPASS NAME`, '#' comments and blank lines. Fields are
     * separated by blanks and tabs; NAME is the rest of the line (blanks
     * inside it kept, around it dropped); a '#' anywhere starts a comment.
     * LF or CRLF line ends. A malformed line throws bsdl::ParseError
     * ("FILE:LINE: reason") and adds nothing, not even the lines before it. */
    void addDeviceData(std::string_view text, const std::string &file);

    /* Adds a device described by BSDL (every IDCODE pattern it lists),
     * named by its entity, with its BYPASS opcode (Device::bypassOpcode).
     * A device without IDCODE adds nothing. Throws std::invalid_argument,
     * adding nothing, when its IR is longer than MAX_IR_LENGTH. */
    void addBsdl(const bsdl::Device &device);

    /* Throws std::invalid_argument when irLength is not 1 to MAX_IR_LENGTH
     * or bypass is not irLength binary digits. Value bits outside the mask
     * are dropped. */
    void add(const Entry &entry);

    /* The entry matching the IDCODE, the most recently added first; null
     * when none matches. */
    const Entry *lookup(uint32_t idcode) const;

    /* A pattern: 32 characters of 0, 1 and X (any case), or hex (optional
     * 0x, 1 to 8 digits, an X digit leaving its four bits open). False when
     * it is neither. */
    static bool parsePattern(std::string_view text, uint32_t &value, uint32_t &mask);

    const std::vector<Entry> &entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
};

} // namespace zel::db

#endif
