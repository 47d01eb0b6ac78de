/*
 * A waveform trace of a simulated board as a Value Change Dump: the wires
 * tck, tms, tdi, tdo, trst and srst (one bit each) and each device's TAP
 * state as a string variable tapK holding the state's name (device 0 is
 * tap0), all in scope "board", timed in the board's virtual time with a
 * timescale of 1 ns. GTKWave reads the strings; sigrok's VCD input (and so
 * PulseView) skips them with a message per change and reads the wires.
 *
 * The board calls it only while tracing is on, with the time of each event
 * in picoseconds, never earlier than the event before. A TCK cycle that
 * starts at T drives TMS and TDI at T, raises TCK at T + period/2 and lowers
 * it at T + period; TDO follows the falling edge after a clock-to-output
 * delay (TDO_DELAY_PS, at most a quarter period), as on hardware.
 *
 * The file stops growing before limitMb MiB: the trace then ends with a
 * comment saying so, and warn is called once with a message for people; a
 * file that cannot be written stops it the same way. The board and its scan
 * go on either way. Nothing here throws after construction.
 */
#ifndef ZEL_SIM_TRACE_H
#define ZEL_SIM_TRACE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/TapState.h"

namespace zel::sim {

constexpr uint64_t TDO_DELAY_PS = 10000;

class VcdTrace {
public:
    enum Wire : uint8_t { TCK, TMS, TDI, TDO, TRST, SRST, WIRE_COUNT };
    using Warn = std::function<void(const std::string &)>;

    /* Creates or truncates the file; throws std::runtime_error "cannot write
     * trace PATH: reason" when it cannot. */
    VcdTrace(const std::string &path, uint64_t limitMb, Warn warn);
    /* Writes what is buffered and closes the file. */
    ~VcdTrace();
    VcdTrace(const VcdTrace &) = delete;
    VcdTrace &operator=(const VcdTrace &) = delete;

    /* The header and the levels at ps: wires in Wire order, one state a
     * device. Called once, first. */
    void start(const bool (&levels)[WIRE_COUNT], const std::vector<jtag::TapState> &states, uint64_t ps);

    /* A wire's level at ps (written when it changed). Tdo goes through
     * tdoAfterFall. */
    void wire(Wire w, bool level, uint64_t ps);
    /* TDO's level after a falling TCK edge at ps. */
    void tdoAfterFall(bool level, uint64_t ps, uint64_t periodPs);
    /* Device k's TAP state at ps (written when it changed). */
    void state(std::size_t k, jtag::TapState s, uint64_t ps);

    /* The cycles of a shift of n bits from startPs, bit i of tdi and of tdo
     * (what TDO gave before rising edge i), TMS 0 but in the last cycle,
     * which has lastTms: everything up to the last rising edge. The caller
     * writes the states after that edge and the falling edge after it. */
    void shift(const uint8_t *tdi, const uint8_t *tdo, std::size_t n, bool lastTms, uint64_t startPs,
               uint64_t periodPs);
    /* n cycles from startPs in which no other wire changes. */
    void idleCycles(uint64_t n, uint64_t startPs, uint64_t periodPs);

    /* The trace up to ps, into the file. */
    void flush(uint64_t ps);

    const std::string &path() const { return path_; }
    /* Bytes in the file and in the buffer. */
    uint64_t size() const { return written_ + static_cast<uint64_t>(pos_); }
    /* Whether it still records (false once it stopped). */
    bool recording() const { return !stopped_; }

private:
    void atTime(uint64_t ps);
    void stamp(uint64_t ps);
    void edgeAt(bool rising, uint64_t ps);
    void writeTdo();
    void value(Wire w, bool level);
    // Whether it still records, after making room for one event.
    bool room();
    void spill();
    void stop(const std::string &why);
    bool writeOut(const char *data, std::size_t n);
    void put(const char *text, std::size_t n);
    void put(const std::string &text) { put(text.data(), text.size()); }

    std::string path_;
    int fd_ = -1;
    uint64_t limitMb_, limit_;
    Warn warn_;
    std::unique_ptr<char[]> buffer_;
    std::size_t pos_ = 0;
    std::size_t spillAt_ = 0; // pos_ past which the buffer goes to the file
    uint64_t written_ = 0;
    bool stopped_ = false;

    uint64_t stampNs_ = 0; // the last "#" written
    bool level_[WIRE_COUNT] = {};
    std::string ids_[WIRE_COUNT];
    std::vector<std::string> stateIds_;
    std::vector<jtag::TapState> states_;
    // TDO's next level and when it takes it, after a falling edge.
    bool tdoPending_ = false, tdoNext_ = false;
    uint64_t tdoAtPs_ = 0;
};

} // namespace zel::sim

#endif
