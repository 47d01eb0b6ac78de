#include "sim/Device.h"

#include <initializer_list>
#include <stdexcept>
#include <strings.h>

namespace zel::jtag {

void patternValue(const std::string &bits, uint32_t &value, uint32_t &mask) {
    value = mask = 0;
    const std::size_t n = bits.size();
    for (std::size_t j = 0; j < n && j < 32; ++j) {
        const uint32_t bit = 1u << (n - 1 - j);
        if (bits[j] == '1') value |= bit;
        if (bits[j] == '0' || bits[j] == '1') mask |= bit;
    }
}

namespace {

bool isOneOf(const std::string &name, std::initializer_list<const char *> names) {
    for (const char *n : names)
        if (strcasecmp(name.c_str(), n) == 0) return true;
    return false;
}

bool isBoundaryInstruction(const std::string &name) {
    return isOneOf(name, {"EXTEST", "SAMPLE", "PRELOAD", "SAMPLE/PRELOAD", "INTEST"});
}

} // namespace

Device::Device(DeviceModel model) : model_(std::move(model)) {
    const std::string problem = checkModel(model_);
    if (!problem.empty()) throw std::invalid_argument(problem);
    uint32_t mask;
    patternValue(model_.irCapture, irCaptureValue_, mask);
    for (const Opcode &op : model_.opcodes) {
        Decode d{0, 0, Register::Bypass, isOneOf(op.instruction, {"EXTEST", "INTEST", "CLAMP"})};
        patternValue(op.bits, d.value, d.mask);
        if (strcasecmp(op.instruction.c_str(), "IDCODE") == 0 && model_.idcode)
            d.reg = Register::Idcode;
        else if (isBoundaryInstruction(op.instruction) && model_.boundaryLength > 0)
            d.reg = Register::Boundary;
        decode_.push_back(d);
    }
    // Every TCK in Test-Logic-Reset resets the instruction: decode it once.
    const std::string idcodeOp = model_.opcode("IDCODE");
    if (model_.idcode && !idcodeOp.empty())
        patternValue(idcodeOp, resetOpcode_, mask);
    else
        resetOpcode_ = model_.irLength >= 32 ? 0xFFFFFFFFu : (1u << model_.irLength) - 1u;
    ir_ = BitString(static_cast<std::size_t>(model_.irLength));
    bypass_ = BitString(1);
    idcode_ = BitString(32);
    boundary_ = BitString(static_cast<std::size_t>(model_.boundaryLength));
    boundaryLatch_ = BitString(static_cast<std::size_t>(model_.boundaryLength));
    sensed_.assign(model_.pins.size(), 1);
    resetInstruction();
}

const char *Device::selectedName() const {
    switch (selected_) {
    case Register::Idcode: return "IDCODE";
    case Register::Boundary: return "BOUNDARY";
    default: return "BYPASS";
    }
}

void Device::select(uint32_t instruction) {
    instruction_ = instruction;
    selected_ = Register::Bypass;
    drivesPins_ = false;
    for (const Decode &d : decode_)
        if ((instruction & d.mask) == d.value) {
            selected_ = d.reg;
            drivesPins_ = d.drivesPins && model_.boundaryLength > 0;
            break;
        }
}

void Device::loadIr(uint32_t value) { storeBits(ir_.data(), ir_.size(), value); }

void Device::resetInstruction() {
    // An IR that captures nothing starts from reset with 0...01 in it, as
    // such TAPs do (their IDCODE instruction).
    if (model_.irCaptureHolds) loadIr(1);
    select(resetOpcode_);
    // IEEE 1149.1 lets a device with an IDCODE register select it in reset
    // even when its IDCODE instruction is not listed.
    selected_ = model_.idcode ? Register::Idcode : Register::Bypass;
    drivesPins_ = false;
    for (const auto &[cell, value] : model_.resetCells) boundaryLatch_.set(static_cast<std::size_t>(cell), value);
}

int Device::drive(std::size_t p) const {
    const PinModel &pin = model_.pins[p];
    if (!drivesPins_ || pin.output < 0) return -1;
    if (pin.control >= 0 && boundaryLatch_.get(static_cast<std::size_t>(pin.control)) == pin.disableValue) return -1;
    return boundaryLatch_.get(static_cast<std::size_t>(pin.output)) ? 1 : 0;
}

void Device::captureOther() {
    if (state_ == TapState::CaptureIR) {
        if (!model_.irCaptureHolds) loadIr(irCaptureValue_);
        return;
    }
    switch (selected_) {
    case Register::Idcode: storeBits(idcode_.data(), 32, *model_.idcode); break;
    case Register::Boundary:
        boundary_ = boundaryLatch_;
        for (std::size_t i = 0; i < model_.cellPin.size(); ++i)
            if (model_.cellPin[i] >= 0) boundary_.set(i, sensed_[static_cast<std::size_t>(model_.cellPin[i])] != 0);
        break;
    default: break; // BYPASS: captureRegister
    }
}

void Device::rise(bool tms, bool tdi) {
    switch (state_) {
    case TapState::CaptureIR:
    case TapState::CaptureDR: captureRegister(); break;
    case TapState::ShiftIR: ir_.shiftIn(tdi); break;
    case TapState::ShiftDR: dataRegister()->shiftIn(tdi); break;
    default: break;
    }
    state_ = nextState(state_, tms);
}

void Device::asyncReset() {
    state_ = TapState::TestLogicReset;
    resetInstruction();
    tdo_ = true;
}

} // namespace zel::jtag
