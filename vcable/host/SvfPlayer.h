/*
 * SVF playback over the TAP driver, so that a file plays on every cable.
 *
 * Plays SIR, SDR, HIR, TIR, HDR, TDR (TDI, MASK and SMASK kept from the
 * previous statement of the same kind while its length stays; TDO checks
 * the statement that gives it alone; a new length needs TDI and sets MASK
 * and SMASK to all ones), ENDIR, ENDDR, STATE (one stable state, or a path
 * of states one TCK apart), RUNTEST in all its forms, TRST, FREQUENCY. The
 * stable states of SVF are RESET, IDLE, DRPAUSE and IRPAUSE. A scan that
 * starts in the Pause of its register goes on shifting it (Exit2 to Shift,
 * no capture); STATE from a Pause to itself goes round through Update and
 * Capture.
 *
 * Scans checked against TDO are compared under MASK as the file's padding
 * (HIR/TIR, HDR/TDR) and scan are laid out: header first, as they are
 * shifted. RUNTEST's SCK count runs no TCK (the board's system clock is not
 * the cable's); its times become waits of the cable.
 *
 * Every failure throws PlayError with "FILE:LINE: reason" and the line.
 */
#ifndef ZEL_SVF_SVFPLAYER_H
#define ZEL_SVF_SVFPLAYER_H

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "host/TapDriver.h"

namespace zel::svf {

class PlayError : public std::runtime_error {
public:
    enum class Kind {
        Malformed,  // not SVF, or SVF this player refuses (PIO, PIOMAP)
        NotAFile,   // the path names no regular file
        Unreadable, // opening or reading the file failed
        Mismatch,   // TDO differed from the file's under MASK
        Cable,      // the cable failed
        Speed,      // a FREQUENCY the cable cannot run at
        Memory,     // a statement's bits do not fit in memory
    };
    PlayError(Kind kind, uint32_t line, const std::string &message)
        : std::runtime_error(message), kind_(kind), line_(line) {}
    Kind kind() const { return kind_; }
    uint32_t line() const { return line_; }

private:
    Kind kind_;
    uint32_t line_;
};

struct PlayStats {
    uint64_t scans = 0;       // SIR and SDR statements played
    uint64_t checkedBits = 0; // TDO bits compared under MASK
};

struct PlayHooks {
    /* FREQUENCY in Hz, 0 for "as fast as the cable goes"; may throw
     * std::out_of_range for a frequency the cable cannot run at. */
    std::function<void(double hz)> frequency;
    /* (bytes of the file read, its size): at the start, at least every
     * PROGRESS_BYTES, at the end. */
    std::function<void(uint64_t done, uint64_t total)> progress;
};

constexpr uint64_t PROGRESS_BYTES = 65536;

/* Plays the file at path, starting with a TAP reset. stats counts what was
 * played so far, on failure too. */
void play(jtag::TapDriver &tap, const std::string &path, const PlayHooks &hooks, PlayStats &stats);

} // namespace zel::svf

#endif
