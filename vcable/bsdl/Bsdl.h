/*
 * BSDL (IEEE 1149.1 Boundary-Scan Description Language) reader: the whole
 * boundary-scan model of a device (ports and their package pins, the
 * instructions, the identification registers and every boundary cell).
 * Reads the 1990, 1994 and 2001 forms as chip makers publish them.
 *
 * This header is the C++ interface to the model; it needs only the
 * standard library. Installed as <zeltcl/ZelBsdl.h>, with libZelBsdl.so.
 */
#ifndef ZEL_BSDL_H
#define ZEL_BSDL_H

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The model's classes and functions are the interface of libZelBsdl;
// whatever else links the reader in keeps them to itself with its own
// version script. Exceptions must be visible to be caught across libraries.
#pragma GCC visibility push(default)

namespace zel::bsdl {

/* A malformed file: what() is "FILE:LINE: reason", control characters of
 * the reason written as \xNN. Malformed input, as std::invalid_argument
 * says to whoever maps failures to result codes. */
class ParseError : public std::invalid_argument {
public:
    ParseError(const std::string &file, int line, const std::string &reason);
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

enum class CellFunction { Input, Output2, Output3, Control, Controlr, Internal, Clock, Bidir, ObserveOnly };

/* The function's BSDL name in lower case: "input", "observe_only", ... */
const char *functionName(CellFunction function);

struct BoundaryCell {
    int number = 0;
    std::string cell;     // e.g. BC_1
    std::string port;     // "*", a bit port's name, or a vector port's bit: "LED(3)" (the port's own spelling)
    std::string function; // e.g. INPUT, OUTPUT3, CONTROL, INTERNAL (as written)
    CellFunction kind = CellFunction::Internal; // the function, decoded
    std::string safe;     // 0, 1 or X
    int control = -1;     // control cell number, -1 when none
    std::string disableValue;  // 0 or 1; empty when control is -1
    std::string disableResult; // Z, WEAK0, WEAK1, PULL0, PULL1 or KEEPER; empty when control is -1
};

/* One PIN_MAP_STRING constant: which package pins each port bit is bonded to. */
struct Package {
    struct Pin {
        std::string port; // as BoundaryCell::port names it: "RESET_N", "LED(3)"
        std::string pin;  // the package pin as written: "17", "A4"
    };
    std::string name;
    int line = 0;          // of the constant, for messages
    std::vector<Pin> pins; // in file order; a bit port may have several (power pins)

    /* The first pin of the port bit, compared without case; "" when unbonded. */
    std::string pinOf(std::string_view port) const;
    /* The port bit bonded to `pin`, compared without case; "" when none. */
    std::string portOf(std::string_view pin) const;
};

struct Port {
    std::string name;  // as written
    std::string mode;  // in, out, inout, buffer or linkage, in lower case
    bool vector = false;
    int left = 0, right = 0; // the bit_vector range as written (left to/downto right)

    /* Whether `index` lies within the vector's range. */
    bool hasIndex(int index) const;
};

struct Device {
    std::string entity;
    std::string standard;               // the 1149.1 `use` package in upper case, e.g. STD_1149_1_2001
    std::vector<std::string> uses;      // every `use` package, as written (without ".all")
    std::string physicalPinMap;         // the generic's default package name; may name no constant
    std::vector<std::string> pinMaps;   // names of the PIN_MAP_STRING constants (one per package)
    std::vector<Package> packages;      // the same constants decoded, in file order
    std::vector<Port> ports;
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
    /* The first instruction one of whose opcodes matches `bits` (irLength
     * characters of 0 and 1; X in an opcode matches either); null when none. */
    const Instruction *instructionForOpcode(std::string_view bits) const;
    /* The first BYPASS opcode with each X as 1: an opcode that selects
     * BYPASS whatever the don't-care bits are. Every parsed device has one. */
    std::string bypassOpcode() const;
    /* The port of that name, compared without case; null when absent. */
    const Port *port(std::string_view name) const;
    /* The package of that name, compared without case; the first one for
     * ""; null when absent (or the file has no PIN_MAP_STRING). */
    const Package *package(std::string_view name = {}) const;
    /* Every bit of the ports that are not linkage, in declaration order,
     * as BoundaryCell::port names them (a vector port from left to right). */
    std::vector<std::string> portBits() const;
};

/* Parses one entity from BSDL text. `file` names the text in messages.
 * Throws ParseError when the text is not BSDL or lacks what a device needs:
 * INSTRUCTION_LENGTH, INSTRUCTION_OPCODE with BYPASS, the TAP signals
 * (TAP_SCAN_IN, _OUT, _MODE, _CLOCK), BOUNDARY_LENGTH and, unless that is 0,
 * BOUNDARY_REGISTER. Attributes it does not know (other standards, e.g.
 * 1149.6's AIO_*) are skipped. */
Device parse(std::string_view text, const std::string &file);

/* The most a BSDL file may hold: the largest chips' files are under 2 MiB. */
constexpr std::size_t MAX_FILE_BYTES = std::size_t(16) << 20;

/* The text of a file, read whole. Throws IoError when it cannot be read,
 * is no regular file (a folder, a device, a FIFO: none is opened) or holds
 * more than MAX_FILE_BYTES; never reads more than that. */
std::string readFile(const std::string &path);

/* Reads (readFile) and parses a file. Throws IoError when it cannot be read
 * and ParseError when it is malformed. */
Device parseFile(const std::string &path);

} // namespace zel::bsdl

#pragma GCC visibility pop

#endif
