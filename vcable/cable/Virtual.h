/*
 * The in-process cable: a simulated board (sim/Board.h) behind the cable
 * interface, built from the board options (sim/BoardOptions.h).
 */
#ifndef ZEL_CABLE_VIRTUAL_H
#define ZEL_CABLE_VIRTUAL_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cable/Registry.h"
#include "sim/Board.h"
#include "sim/BoardOptions.h"

namespace zel::cable {

/* What the virtual kind parses its options into. */
struct VirtualOptions : CableOptions {
    sim::BoardConfig board;
};

class VirtualCable : public Cable {
public:
    VirtualCable(const std::vector<jtag::DeviceModel> &models, bool powered, uint32_t kHz, sim::Wiring wiring = {})
        : board_(models, powered, kHz, std::move(wiring)) {}

    void clock(const uint8_t *tms, const uint8_t *tdi, uint8_t *tdo, std::size_t n) override {
        board_.clock(tms, tdi, tdo, n);
    }
    void clockTms(const uint8_t *tms, std::size_t n, bool tdi) override { board_.clockTms(tms, n, tdi); }
    void clockRepeat(bool tms, bool tdi, uint64_t n) override { board_.clockRepeat(tms, tdi, n); }
    void shift(const uint8_t *tdi, uint8_t *tdo, std::size_t n, bool lastTms) override {
        board_.shift(tdi, tdo, n, lastTms);
    }
    void shortScan(const uint8_t *into, std::size_t intoLength, const uint8_t *tdi, uint8_t *tdo, std::size_t n,
                   const uint8_t *out, std::size_t outLength, bool tdiLevel) override {
        if (!board_.shortScan(into, intoLength, tdi, tdo, n, out, outLength, tdiLevel))
            Cable::shortScan(into, intoLength, tdi, tdo, n, out, outLength, tdiLevel);
    }
    void setPin(Pin pin, bool level) override { board_.setPin(pin, level); }
    bool getPin(Pin pin) override { return board_.getPin(pin); }
    void wait(uint64_t microseconds) override { board_.wait(microseconds); }
    void setFrequency(uint32_t kHz) override { board_.setFrequency(kHz); }
    bool powered() const override { return board_.powered(); }
    /* Writes the board's trace out, so that a viewer sees every call. */
    void flush() override { board_.flushTrace(); }
    std::vector<std::string> takeWarnings() override { return std::exchange(warnings_, {}); }
    bool hasWarnings() const override { return !warnings_.empty(); }
    /* The chain from TDI to TDO, then a line per device. */
    std::string describe() const override;

    /* The board, for tests that inject faults. */
    sim::Board &board() { return board_; }

    /* The registry row's parser and factory: board options. */
    static std::unique_ptr<CableOptions> parseOptions(int32_t count, const char *const *options);
    static std::unique_ptr<Cable> open(const CableOptions &options);

private:
    // Before the board, which may still warn as it ends.
    std::vector<std::string> warnings_;
    sim::Board board_;
};

} // namespace zel::cable

#endif
