/*
 * The in-process board: a scan chain of simulated devices behind the cable
 * interface. Device 0 is nearest TDO: TDI -> device N-1 -> ... -> device 0
 * -> TDO. Every device steps its own TAP controller on each TCK edge; while
 * all of them sit in Shift-IR or Shift-DR, long runs move through the
 * registers a word at a time instead of an edge at a time, with the same
 * result.
 *
 * Time is virtual: TCK cycles and waits advance a clock, nothing sleeps.
 */
#ifndef ZEL_CABLE_BOARD_H
#define ZEL_CABLE_BOARD_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cable/Cable.h"
#include "sim/Device.h"

namespace zel::cable {

class Board : public Cable {
public:
    /* Throws std::invalid_argument when a model cannot be simulated or the
     * list is empty. */
    Board(const std::vector<jtag::DeviceModel> &models, bool powered, uint32_t kHz);

    void clockTms(const uint8_t *tms, std::size_t n, bool tdi) override;
    void clockRepeat(bool tms, bool tdi, uint64_t n) override;
    void shift(const uint8_t *tdi, uint8_t *tdo, std::size_t n, bool lastTms) override;
    void setPin(Pin pin, bool level) override;
    bool getPin(Pin pin) override;
    void wait(uint64_t microseconds) override;
    void setFrequency(uint32_t kHz) override;
    bool powered() const override { return powered_; }
    void flush() override {}

    const std::vector<jtag::Device> &devices() const { return devices_; }
    /* Virtual time since the board was built, in picoseconds. */
    uint64_t timePs() const { return timePs_; }
    /* Rising TCK edges since the board was built. */
    uint64_t tckCount() const { return tckCount_; }

    /* A board fault for tests of the error paths: TDO stuck at a level
     * (nullopt: a sound TDO line). */
    void setTdoStuck(std::optional<bool> level) { tdoStuck_ = level; }

    /* One line per device, device 0 first. */
    std::string describe() const;

private:
    bool cycle(bool tms, bool tdi);
    void rise();
    void fall();
    bool tdoLevel() const;
    bool inShift() const;
    void shiftWords(const uint8_t *tdi, uint8_t *tdo, std::size_t n, bool lastTms);
    void tick(uint64_t cycles);

    std::vector<jtag::Device> devices_;
    bool powered_;
    uint64_t periodPs_ = 0;
    uint64_t timePs_ = 0;
    uint64_t tckCount_ = 0;
    bool tck_ = false, tms_ = true, tdi_ = true, trst_ = true, srst_ = true;
    std::optional<bool> tdoStuck_;
    std::vector<uint8_t> chainBits_, nextBits_; // scratch of shiftWords
};

} // namespace zel::cable

#endif
