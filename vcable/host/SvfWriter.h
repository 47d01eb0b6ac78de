/*
 * Scan-file output: a writer of SVF (Serial Vector Format) that a player
 * such as OpenOCD's `svf` command replays.
 *
 * Every operation writes whole statements and flushes them to the file
 * before it returns, so a crash loses nothing written before. Every failure
 * to open or write throws WriteError; the writer does not go on silently,
 * and once a write has failed each later operation throws again.
 *
 * Bit vectors are little-endian bit buffers (bit i is bit i % 8 of byte
 * i / 8; bit 0 is the first bit into TDI) of at least ceil(bits / 8) bytes;
 * they are written as SVF hex, most significant digit first, bits at and
 * above the length as 0. Long vectors are broken over lines of at most
 * HEX_DIGITS_PER_LINE digits.
 *
 * TAP states are the codes of the library interface: 0 Test-Logic-Reset,
 * 1 Run-Test/Idle, 2 Select-DR-Scan, ... 15 Update-IR. A bad state code,
 * or one that is not stable where SVF wants a stable state, throws
 * std::invalid_argument and writes nothing.
 */
#ifndef ZEL_SVF_SVFWRITER_H
#define ZEL_SVF_SVFWRITER_H

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zel::svf {

/* The file could not be opened or written: what() names it and the
 * system's reason. */
class WriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/* The SVF name of a state code ("RESET", "IDLE", "DRSELECT", ...); null
 * for a code above 15. */
const char *stateName(int code);

/* Test-Logic-Reset, Run-Test/Idle, Shift-DR, Pause-DR, Shift-IR, Pause-IR. */
bool isStableState(int code);

/* Test-Logic-Reset, Run-Test/Idle, Pause-DR, Pause-IR: the states an SVF
 * player holds between statements. */
bool isHoldState(int code);

/* The vectors of one scan; a null pointer leaves that part out, except TDI,
 * which SVF needs whenever a length changes: a null TDI shifts zeros. */
struct Vectors {
    const uint8_t *tdi = nullptr;
    const uint8_t *tdo = nullptr;   // expected TDO, compared where mask has 1s
    const uint8_t *mask = nullptr;  // which TDO bits to compare
    const uint8_t *smask = nullptr; // which TDI bits matter
};

enum class Trst { On, Off, Z, Absent };

/* RUNTEST: stay in runState (or the current run state when -1) for tck
 * clocks and at least minMicroseconds, then go to endState (-1: none
 * written). Both states must be stable. */
struct RunTest {
    int runState = -1;
    uint64_t tck = 0;
    uint64_t minMicroseconds = 0;
    int endState = -1;
};

constexpr std::size_t HEX_DIGITS_PER_LINE = 64;

class SvfWriter {
public:
    /* Creates or truncates the file. Throws WriteError. */
    explicit SvfWriter(const std::string &path);
    ~SvfWriter();
    SvfWriter(const SvfWriter &) = delete;
    SvfWriter &operator=(const SvfWriter &) = delete;

    const std::string &path() const { return path_; }

    /* Each line of text as a "//" comment line ("// " and the line); a
     * final line end of the text is no line of its own. */
    void header(std::string_view text);
    /* Each line of text as "! " and the line, likewise. */
    void comment(std::string_view text);

    void sir(uint32_t bits, const Vectors &v);
    void sdr(uint32_t bits, const Vectors &v);

    /* The bits shifted before (header) or after (trailer) every later IR
     * or DR scan: for a shift of one device, the other devices' bypass
     * opcodes (IR) or bypass bits (DR). 0 bits ends the padding. Nothing is
     * written when the register already holds the same length and TDI in
     * the file (at the start all four are 0 bits). */
    void hir(uint32_t bits, const uint8_t *tdi);
    void tir(uint32_t bits, const uint8_t *tdi);
    void hdr(uint32_t bits, const uint8_t *tdi);
    void tdr(uint32_t bits, const uint8_t *tdi);

    /* ENDIR / ENDDR: where later IR / DR scans end; a stable state. */
    void endIR(int state);
    void endDR(int state);

    /* STATE: one stable state, or a path in which each state is one TCK
     * from the one before and the last is stable. The states are written
     * as given; the path itself is the caller's (from the TAP model). */
    void state(const std::vector<int> &path);

    void runTest(const RunTest &r);
    void trst(Trst mode);
    /* FREQUENCY in Hz; 0 writes "FREQUENCY;", back to the player's full speed. */
    void frequency(uint64_t hz);

    /* Closes the file; throws WriteError when that fails. Later operations
     * throw WriteError. */
    void close();

private:
    struct Padding {
        uint32_t bits = 0;
        std::string tdi;
    };

    void scan(const char *command, uint32_t bits, const Vectors &v);
    void pad(const char *command, Padding &current, uint32_t bits, const uint8_t *tdi);
    void write(const std::string &text);
    [[noreturn]] void fail(int error);

    std::string path_;
    std::FILE *file_ = nullptr;
    bool failed_ = false;
    Padding hir_, tir_, hdr_, tdr_;
};

/* The hex text of a bit vector: ceil(bits / 4) upper-case digits, most
 * significant first, bits at and above `bits` as 0; all zeros for a null
 * vector. */
std::string hexVector(uint32_t bits, const uint8_t *data);

/* A decimal value times 10^exponent in SVF's real form, e.g. (1500, -6)
 * gives "1.5E-03", (1000000, 0) gives "1.0E+06"; exact, no rounding. */
std::string realNumber(uint64_t value, int exponent);

} // namespace zel::svf

#endif
