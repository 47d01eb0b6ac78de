/*
 * One simulated IEEE 1149.1 device: its own TAP controller stepped by TCK
 * with TMS and TDI, an instruction register with its capture value, and the
 * data registers BYPASS, IDCODE and BOUNDARY. Instructions take effect in
 * Update-IR; Test-Logic-Reset selects IDCODE (BYPASS without one); any
 * opcode the device does not know selects BYPASS.
 *
 * Pins: under EXTEST (and INTEST) and CLAMP the pins are driven from the
 * boundary register's update latches as the model's cells say (an output
 * drives when its control cell does not hold the disable value); HIGHZ and
 * every other instruction leave them released, as the simulated core drives
 * nothing. When BOUNDARY captures (SAMPLE/PRELOAD, EXTEST), a sensing cell
 * (input, bidir, clock, observe_only) takes the level the board put on its
 * pin and every other cell its own update latch.
 *
 * The model's quirks change two captures: an IR that holds captures
 * nothing, and a sticky BYPASS captures the bit last updated into it.
 */
#ifndef ZEL_JTAG_DEVICE_H
#define ZEL_JTAG_DEVICE_H

#include <cstdint>
#include <string>
#include <vector>

#include "util/Bits.h"
#include "sim/DeviceModel.h"
#include "util/TapState.h"

namespace zel::jtag {

class Device {
public:
    enum class Register { Bypass, Idcode, Boundary };

    /* The model must pass checkModel; throws std::invalid_argument otherwise.
     * The device starts in Test-Logic-Reset. */
    explicit Device(DeviceModel model);

    const DeviceModel &model() const { return model_; }
    TapState state() const { return state_; }
    Register selected() const { return selected_; }
    /* The data register the current instruction selects, by its BSDL name. */
    const char *selectedName() const;

    /* The level on the device's TDO: bit 0 of the shifted register in
     * Shift-IR and Shift-DR, else 1 (TDO not driven, the line pulled up). */
    bool tdo() const { return tdo_; }

    /* A TCK rising edge: capture or shift in the current state, then the
     * state transition for tms. */
    void rise(bool tms, bool tdi);
    /* A TCK falling edge: Update-IR loads the instruction, Update-DR the
     * boundary latch, Test-Logic-Reset resets the instruction; TDO follows.
     * Inline: a short scan's walk updates every device. */
    void fall() {
        switch (state_) {
        case TapState::UpdateIR: select(static_cast<uint32_t>(ir_.toValue())); break;
        case TapState::UpdateDR:
            if (selected_ == Register::Boundary) boundaryLatch_ = boundary_;
            if (selected_ == Register::Bypass) bypassLatch_ = bypass_.get(0);
            break;
        case TapState::TestLogicReset: resetInstruction(); break;
        default: break;
        }
        BitString *path = shiftPath();
        tdo_ = path ? path->get(0) : true;
    }
    /* TRST asserted: Test-Logic-Reset at once. */
    void asyncReset();

    /* A rising edge in a state that neither captures nor shifts: only the
     * state moves (rise does the same, with more to decide). */
    void step(bool tms) { state_ = nextState(state_, tms); }
    /* A rising edge in Capture-IR or Capture-DR: the register loaded, then
     * the state moves (rise does the same, with more to decide). */
    void captureEdge(bool tms) {
        captureRegister();
        step(tms);
    }
    /* The state after edges that did nothing else (the board has walked
     * them in one step). */
    void moveTo(TapState state) { state_ = state; }

    /* Whether the next rising edge captures pins: Capture-DR with BOUNDARY. */
    bool capturesPins() const { return state_ == TapState::CaptureDR && selected_ == Register::Boundary; }
    /* The level the device drives on pin p of its model: 0, 1, or -1 when
     * it leaves the pin released. */
    int drive(std::size_t p) const;
    /* The pin levels the next capture reads, one per pin of the model; the
     * board sets them (all 1 until it does). */
    std::vector<uint8_t> &sensed() { return sensed_; }

    /* The register between TDI and TDO in Shift-IR or Shift-DR (bit 0 next
     * out), null in any other state. For shifting many bits at once. */
    BitString *shiftPath() {
        if (state_ == TapState::ShiftIR) return &ir_;
        if (state_ == TapState::ShiftDR) return dataRegister();
        return nullptr;
    }
    /* After the caller shifted bits through shiftPath() directly: the state
     * changes of those edges (TMS 0 but the last, lastTms) and the falling
     * edge after the last one (in Exit1-xR it only releases TDO). */
    void afterShift(bool lastTms) {
        state_ = nextState(state_, lastTms);
        if (state_ == TapState::Exit1DR || state_ == TapState::Exit1IR)
            tdo_ = true;
        else
            fall();
    }

private:
    struct Decode {
        uint32_t value, mask;
        Register reg;
        bool drivesPins; // EXTEST, INTEST, CLAMP
    };
    BitString *dataRegister() {
        switch (selected_) {
        case Register::Idcode: return &idcode_;
        case Register::Boundary: return &boundary_;
        default: return &bypass_;
        }
    }
    // The capture of Capture-IR or Capture-DR (the state it is in); BYPASS,
    // the one most scans capture, inline.
    void captureRegister() {
        if (state_ == TapState::CaptureDR && selected_ == Register::Bypass)
            bypass_.set(0, model_.stickyBypass && bypassLatch_);
        else
            captureOther();
    }
    void captureOther();
    void select(uint32_t instruction);
    void resetInstruction();
    void loadIr(uint32_t value);

    DeviceModel model_;
    std::vector<Decode> decode_;
    uint32_t irCaptureValue_ = 0;
    uint32_t resetOpcode_ = 0; // the instruction Test-Logic-Reset loads
    TapState state_ = TapState::TestLogicReset;
    BitString ir_, bypass_, idcode_, boundary_, boundaryLatch_;
    uint32_t instruction_ = 0;
    Register selected_ = Register::Bypass;
    bool drivesPins_ = false;
    std::vector<uint8_t> sensed_;
    bool bypassLatch_ = false; // what a sticky BYPASS captures
    bool tdo_ = true;
};

/* The value of a binary pattern (most significant first) with X bits as 0,
 * and the mask of its 0 and 1 bits. */
void patternValue(const std::string &bits, uint32_t &value, uint32_t &mask);

} // namespace zel::jtag

#endif
