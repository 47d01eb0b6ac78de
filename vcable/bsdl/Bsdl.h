/*
 * BSDL (IEEE 1149.1 Boundary-Scan Description Language) reader: the parts
 * of an entity that a JTAG tool needs. Reads the 1990, 1994 and 2001 forms
 * as chip makers publish them.
 */
#ifndef ZEL_BSDL_H
#define ZEL_BSDL_H

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zel::bsdl {

/* A malformed file: what() is "FILE:LINE: reason". */
class ParseError : public std::runtime_error {
public:
    ParseError(const std::string &file, int line, const std::string &reason)
        : std::runtime_error(file + ":" + std::to_string(line) + ": " + reason), file_(file), line_(line),
          reason_(reason) {}
    const std::string &file() const { return file_; }
    int line() const { return line_; }
    const std::string &reason() const { return reason_; }

private:
    std::string file_;
    int line_;
    std::string reason_;
};

/* A file that cannot be read: what() names the file and the system's reason. */
class IoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Instruction {
    std::string name;                 // as written in the file
    std::vector<std::string> opcodes; // each exactly irLength characters of 0, 1, X; most significant bit first
};

struct BoundaryCell {
    int number = 0;
    std::string cell;     // e.g. BC_1
    std::string port;     // port name or "*"
    std::string function; // e.g. INPUT, OUTPUT3, CONTROL, INTERNAL (as written)
    std::string safe;     // 0, 1 or X
    int control = -1;     // control cell number, -1 when none
    std::string disableValue;
    std::string disableResult;
};

struct Device {
    std::string entity;
    std::string standard;               // the `use` package, e.g. STD_1149_1_2001
    int irLength = 0;                   // INSTRUCTION_LENGTH
    std::string irCapture;              // INSTRUCTION_CAPTURE, irLength characters of 0, 1, X
    std::vector<std::string> idcodes;   // IDCODE_REGISTER patterns, 32 characters each, bit 31 first; empty: none
    std::vector<std::string> usercodes; // USERCODE_REGISTER patterns, same form
    std::vector<Instruction> instructions; // INSTRUCTION_OPCODE entries in file order
    int boundaryLength = 0;             // BOUNDARY_LENGTH
    std::vector<BoundaryCell> boundaryCells; // BOUNDARY_REGISTER entries in file order
    std::string tck, tms, tdi, tdo, trst;    // TAP port names from the signal attributes; empty when absent

    /* The instruction of that name, compared without case; null when absent. */
    const Instruction *instruction(std::string_view name) const;
    /* Its first opcode, or "" when the instruction is absent. */
    std::string opcode(std::string_view name) const;
};

/* Parses one entity from BSDL text. `file` names the text in messages.
 * Throws ParseError. */
Device parse(std::string_view text, const std::string &file);

/* Reads and parses a file. Throws IoError when it cannot be read and
 * ParseError when it is malformed. */
Device parseFile(const std::string &path);

} // namespace zel::bsdl

#endif
