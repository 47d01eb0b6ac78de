/*
 * Builds SVF statements as text and appends them to one file. Each statement is put together in a
 * string first, with its state codes checked on the way, so a bad code throws before the file is
 * touched. The finished string goes through write(), which flushes it and refuses further work
 * after a failure. Scans and padding share scan() for their layout, and the padding registers are
 * remembered so that an unchanged one is not written again.
 */
#include "host/SvfWriter.h"

#include <cerrno>
#include <cstring>

namespace zel::svf {

namespace {

// Indexed by state code, so the order is part of the contract: stateName() and every caller's
// codes depend on it.
const char *const STATE_NAMES[16] = {
    "RESET",    "IDLE",    "DRSELECT", "DRCAPTURE", "DRSHIFT", "DREXIT1", "DRPAUSE", "DREXIT2",
    "DRUPDATE", "IRSELECT", "IRCAPTURE", "IRSHIFT", "IREXIT1", "IRPAUSE", "IREXIT2", "IRUPDATE",
};

// Callers use this while still building their string, so the exception leaves no partial statement
// behind. `what` names the statement in the message.
const char *stableStateName(int code, const char *what) {
    if (!isStableState(code))
        throw std::invalid_argument(std::string(what) + ": state " + std::to_string(code) +
                                    (stateName(code) ? std::string(" (") + stateName(code) + ") is not stable"
                                                     : std::string(" is no TAP state")));
    return stateName(code);
}

/* Each line of text behind `prefix`, one output line each. */
std::string prefixedLines(const char *prefix, std::string_view text) {
    if (!text.empty() && text.back() == '\n') // a text's own final line end makes no empty line
        text.remove_suffix(1);
    std::string out;
    std::size_t pos = 0;
    // The body runs at least once, so an empty text still gives one line holding just the prefix.
    do {
        std::size_t end = text.find('\n', pos);
        std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        // Text with CR LF line ends loses the CR here, as only LF splits lines.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        out += prefix;
        out += line;
        out += '\n';
        // Without a further line end, size() + 1 ends the loop. A position equal to size() still
        // gives one more, empty line: "a\n\n" becomes "a" and an empty line.
        pos = end == std::string_view::npos ? text.size() + 1 : end + 1;
    } while (pos <= text.size());
    return out;
}

/* " NAME (hex)", the hex broken over indented lines when it is long. */
void appendVector(std::string &out, const char *name, uint32_t bits, const uint8_t *data) {
    std::string hex = hexVector(bits, data);
    out += ' ';
    out += name;
    out += " (";
    if (hex.size() <= HEX_DIGITS_PER_LINE) {
        out += hex;
    } else {
        // Lines are cut from the most significant end, so a short line comes last: 260 bits are 65
        // digits, written as 64 and then 1.
        for (std::size_t i = 0; i < hex.size(); i += HEX_DIGITS_PER_LINE) {
            out += "\n    ";
            out.append(hex, i, HEX_DIGITS_PER_LINE);
        }
    }
    out += ')';
}

} // namespace

const char *stateName(int code) { return code >= 0 && code < 16 ? STATE_NAMES[code] : nullptr; }

bool isStableState(int code) { return code == 0 || code == 1 || code == 4 || code == 6 || code == 11 || code == 13; }

// The stable states without Shift-DR (4) and Shift-IR (11).
bool isHoldState(int code) { return code == 0 || code == 1 || code == 6 || code == 13; }

std::string hexVector(uint32_t bits, const uint8_t *data) {
    static const char digits[] = "0123456789ABCDEF";
    // Rounds up to whole digits, 10 bits giving 3. Widening before the addition keeps lengths near
    // the 32-bit limit from wrapping where size_t is 64 bits.
    std::size_t count = (std::size_t(bits) + 3) / 4;
    std::string hex(count, '0');
    if (!data)
        return hex;
    for (std::size_t d = 0; d < count; ++d) {
        // Digit d from the right holds bits 4d to 4d+3.
        std::size_t bit = d * 4;
        // Digits start at bit 0 or 4 of a byte, so one byte always holds the whole digit.
        unsigned nibble = (data[bit / 8] >> (bit % 8)) & 0xF;
        // Only the top digit can be partly used. For 10 bits of {0xA5, 0xFF}, digit 2 has 2 valid
        // bits, so F is cut to 3 and the text is "3A5".
        std::size_t valid = std::size_t(bits) - bit;
        if (valid < 4)
            nibble &= (1u << valid) - 1;
        hex[count - 1 - d] = digits[nibble];
    }
    return hex;
}

std::string realNumber(uint64_t value, int exponent) {
    if (value == 0)
        return "0.0E+00";
    std::string digits = std::to_string(value);
    // Taken before zeros are stripped, while the digit count still gives the magnitude: (1500, -6)
    // has 4 digits, so -6 + 4 - 1 = -3.
    int exp10 = exponent + int(digits.size()) - 1;
    // Stops at two digits so that one remains behind the point: 1000000 becomes "10" and then
    // "1.0".
    while (digits.size() > 2 && digits.back() == '0')
        digits.pop_back();
    if (digits.size() == 1)
        digits += '0';
    char e[16];
    std::snprintf(e, sizeof e, "E%c%02d", exp10 < 0 ? '-' : '+', exp10 < 0 ? -exp10 : exp10);
    return digits.substr(0, 1) + "." + digits.substr(1) + e;
}

SvfWriter::SvfWriter(const std::string &path) : path_(path) {
    file_ = std::fopen(path.c_str(), "w");
    if (!file_)
        throw WriteError("cannot open scan file " + path + ": " + std::strerror(errno));
}

SvfWriter::~SvfWriter() {
    if (file_)
        std::fclose(file_); // every operation has flushed; nothing is left to lose here
}

// Marks the writer as failed before throwing, so write() refuses from then on. An error of 0 is
// reported as EIO.
void SvfWriter::fail(int error) {
    failed_ = true;
    throw WriteError("cannot write scan file " + path_ + ": " + std::strerror(error ? error : EIO));
}

void SvfWriter::write(const std::string &text) {
    if (!file_ || failed_)
        throw WriteError("cannot write scan file " + path_ + ": " +
                         (file_ ? "an earlier write failed" : "the file is closed"));
    // Cleared so that a value left by some earlier call is not reported as the reason for this
    // failure.
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size())
        fail(errno);
    if (std::fflush(file_) != 0)
        fail(errno);
}

void SvfWriter::close() {
    if (!file_)
        return;
    std::FILE *f = file_;
    // Forgotten before fclose, which ends the stream even when it fails; the destructor must not
    // close it a second time. A repeated close() simply returns.
    file_ = nullptr;
    errno = 0;
    if (std::fclose(f) != 0)
        fail(errno);
}

void SvfWriter::header(std::string_view text) { write(prefixedLines("// ", text)); }

void SvfWriter::comment(std::string_view text) { write(prefixedLines("! ", text)); }

void SvfWriter::scan(const char *command, uint32_t bits, const Vectors &v) {
    std::string out = command;
    out += ' ';
    out += std::to_string(bits);
    // A zero length is written without vectors, as in "HIR 0;".
    if (bits > 0) {
        appendVector(out, "TDI", bits, v.tdi);
        if (v.smask)
            appendVector(out, "SMASK", bits, v.smask);
        if (v.tdo)
            appendVector(out, "TDO", bits, v.tdo);
        if (v.mask)
            appendVector(out, "MASK", bits, v.mask);
    }
    out += ";\n";
    write(out);
}

void SvfWriter::sir(uint32_t bits, const Vectors &v) { scan("SIR", bits, v); }
void SvfWriter::sdr(uint32_t bits, const Vectors &v) { scan("SDR", bits, v); }

void SvfWriter::pad(const char *command, Padding &current, uint32_t bits, const uint8_t *tdi) {
    std::string hex = hexVector(bits, tdi);
    // Comparing hex text rather than buffers makes a null TDI equal to explicit zeros and ignores
    // stray bits above the length. Zero bits give an empty text, which matches a fresh Padding.
    if (current.bits == bits && current.tdi == hex)
        return;
    scan(command, bits, Vectors{tdi, nullptr, nullptr, nullptr});
    // Recorded only after scan() returns, so a write that threw does not count as the register's
    // content.
    current.bits = bits;
    current.tdi = std::move(hex);
}

void SvfWriter::hir(uint32_t bits, const uint8_t *tdi) { pad("HIR", hir_, bits, tdi); }
void SvfWriter::tir(uint32_t bits, const uint8_t *tdi) { pad("TIR", tir_, bits, tdi); }
void SvfWriter::hdr(uint32_t bits, const uint8_t *tdi) { pad("HDR", hdr_, bits, tdi); }
void SvfWriter::tdr(uint32_t bits, const uint8_t *tdi) { pad("TDR", tdr_, bits, tdi); }

void SvfWriter::endIR(int state) { write(std::string("ENDIR ") + stableStateName(state, "ENDIR") + ";\n"); }
void SvfWriter::endDR(int state) { write(std::string("ENDDR ") + stableStateName(state, "ENDDR") + ";\n"); }

void SvfWriter::state(const std::vector<int> &path) {
    if (path.empty())
        throw std::invalid_argument("STATE: no state given");
    std::string out = "STATE";
    // States before the last need only be valid codes: {4, 5, 6} gives "STATE DRSHIFT DREXIT1
    // DRPAUSE;".
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        if (!stateName(path[i]))
            throw std::invalid_argument("STATE: state " + std::to_string(path[i]) + " is no TAP state");
        out += ' ';
        out += stateName(path[i]);
    }
    out += ' ';
    out += stableStateName(path.back(), "STATE");
    out += ";\n";
    write(out);
}

// Builds the optional parts in order; a negative state is left out. runState 1 with 1500
// microseconds and no clocks gives "RUNTEST IDLE 1.5E-03 SEC;".
void SvfWriter::runTest(const RunTest &r) {
    std::string out = "RUNTEST";
    if (r.runState >= 0) {
        out += ' ';
        out += stableStateName(r.runState, "RUNTEST");
    }
    // SVF wants a clock count, a minimum time or both; with neither, 0 clocks.
    if (r.tck > 0 || r.minMicroseconds == 0)
        out += " " + std::to_string(r.tck) + " TCK";
    if (r.minMicroseconds > 0)
        out += " " + realNumber(r.minMicroseconds, -6) + " SEC";
    if (r.endState >= 0) {
        out += " ENDSTATE ";
        out += stableStateName(r.endState, "RUNTEST ENDSTATE");
    }
    out += ";\n";
    write(out);
}

void SvfWriter::trst(Trst mode) {
    // Indexed by the enum's value, so the order must match Trst.
    static const char *const names[] = {"ON", "OFF", "Z", "ABSENT"};
    write(std::string("TRST ") + names[static_cast<int>(mode)] + ";\n");
}

void SvfWriter::frequency(uint64_t hz) {
    write(hz == 0 ? std::string("FREQUENCY;\n") : "FREQUENCY " + realNumber(hz, 0) + " HZ;\n");
}

} // namespace zel::svf
