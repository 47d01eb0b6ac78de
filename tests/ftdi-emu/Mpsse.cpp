#include "ftdi-emu/Mpsse.h"

#include <algorithm>

#include "util/Bits.h"

namespace zel::ftdiemu {

namespace {

enum : uint8_t {
    TCK_BIT = 0, TDI_BIT = 1, TDO_BIT = 2, TMS_BIT = 3,
    // Flags of the data-clocking opcodes (below 0x80).
    NEG_OUT = 0x01, BIT_MODE = 0x02, LSB_FIRST = 0x08, WRITE_TDI = 0x10, READ_TDO = 0x20, WRITE_TMS = 0x40,
};

uint8_t reversed(uint8_t b) {
    b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Header bytes after a special opcode, or -1 for one the chip does not know.
int specialHeader(uint8_t op) {
    switch (op) {
    case 0x80: case 0x82: case 0x86: case 0x8F: return 2;
    case 0x8E: return 1;
    case 0x81: case 0x83: case 0x84: case 0x85: case 0x87: case 0x88: case 0x89: case 0x8A: case 0x8B:
    case 0x8C: case 0x8D: case 0x94: case 0x95: case 0x96: case 0x97: return 0;
    default: return -1;
    }
}

// The commands only H chips know.
bool highSpeedOnly(uint8_t op) { return (op >= 0x8A && op <= 0x8F) || op == 0x96 || op == 0x97; }

bool validData(uint8_t op) {
    if (op & WRITE_TMS) return (op & BIT_MODE) && !(op & WRITE_TDI);
    return op & (WRITE_TDI | READ_TDO);
}

} // namespace

Mpsse::Mpsse(sim::Board *board, Wiring wiring) : board_(board), wiring_(wiring) {}

void Mpsse::reset() {
    value_ = 0;
    direction_ = 0;
    loopback_ = false;
    divideBy5_ = true;
    inCommand_ = false;
    payloadLeft_ = 0;
    dropReplies();
    drive();
}

void Mpsse::dropReplies() {
    reply_.clear();
    released_ = 0;
}

std::size_t Mpsse::take(uint8_t *out, std::size_t max) {
    const std::size_t k = std::min(max, reply_.size());
    std::copy_n(reply_.begin(), k, out);
    reply_.erase(reply_.begin(), reply_.begin() + static_cast<std::ptrdiff_t>(k));
    released_ -= std::min(released_, k);
    return k;
}

void Mpsse::reply(uint8_t b) { reply_.push_back(b); }

// An undriven pin floats high.
bool Mpsse::level(int bit) const {
    if (bit < 0) return true;
    const uint16_t m = static_cast<uint16_t>(1u << bit);
    return !(direction_ & m) || (value_ & m);
}

void Mpsse::drive() {
    if (!board_) return;
    board_->setPin(Pin::Tms, level(TMS_BIT));
    board_->setPin(Pin::Tdi, level(TDI_BIT));
    board_->setPin(Pin::Trst, level(wiring_.trstBit));
    board_->setPin(Pin::Srst, level(wiring_.srstBit));
    board_->setPin(Pin::Tck, level(TCK_BIT));
}

uint8_t Mpsse::readLow() {
    uint8_t pins = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (level(bit)) pins = static_cast<uint8_t>(pins | 1u << bit);
    const uint16_t tdo = 1u << TDO_BIT;
    if (!(direction_ & tdo)) {
        const bool high = board_ ? board_->getPin(Pin::Tdo) : true;
        pins = static_cast<uint8_t>(high ? pins | tdo : pins & ~tdo);
    }
    return pins;
}

void Mpsse::clockBits(const uint8_t *tdi, uint8_t *tdo, std::size_t n, bool tms) {
    if (tdo) std::fill_n(tdo, jtag::bytesFor(n), 0);
    std::vector<uint8_t> ones;
    if (!(direction_ & (1u << TDI_BIT)) || (tms && board_)) ones.assign(jtag::bytesFor(n), 0xFF);
    if (!(direction_ & (1u << TDI_BIT))) tdi = ones.data();
    const bool clocked = direction_ & (1u << TCK_BIT);
    if (!board_ || !clocked) {
        const bool high = board_ ? board_->getPin(Pin::Tdo) : true;
        if (tdo && high) jtag::fillBits(tdo, 0, n, true);
    } else if (tms) {
        board_->clock(ones.data(), tdi, tdo, n);
    } else {
        board_->shift(tdi, tdo, n, false);
    }
    if (tdo && loopback_) jtag::copyBits(tdo, 0, tdi, 0, n);
}

void Mpsse::clockTms(uint8_t bits, std::size_t n, bool tdi, uint8_t *tdo) {
    const uint8_t tdiBits = tdi ? 0xFF : 0x00;
    const bool clocked = direction_ & (1u << TCK_BIT);
    if (tdo) *tdo = 0;
    if (!(direction_ & (1u << TMS_BIT))) bits = 0xFF;
    if (board_ && clocked) {
        board_->clock(&bits, &tdiBits, tdo, n);
    } else if (tdo) {
        *tdo = (!board_ || board_->getPin(Pin::Tdo)) ? 0xFF : 0x00;
    }
    if (tdo && loopback_) *tdo = tdiBits;
}

// Sets the TDI or TMS bit of the value register to where a clocking command
// left the pin.
static void setValueBit(uint16_t &value, int bit, bool level) {
    value = static_cast<uint16_t>(level ? value | 1u << bit : value & ~(1u << bit));
}

void Mpsse::start(uint8_t op) {
    ++commands_;
    op_ = op;
    headerHave_ = 0;
    payloadLeft_ = 0;
    const bool known = op != wiring_.rejected && (wiring_.highSpeed || !highSpeedOnly(op)) &&
                       (op < 0x80 ? validData(op) : specialHeader(op) >= 0);
    if (!known) {
        reply(0xFA);
        reply(op);
        return;
    }
    if (op < 0x80)
        headerWant_ = (op & BIT_MODE) ? ((op & (WRITE_TDI | WRITE_TMS)) ? 2 : 1) : 2;
    else
        headerWant_ = static_cast<std::size_t>(specialHeader(op));
    inCommand_ = true;
    if (headerWant_ == 0) runSpecial();
}

void Mpsse::runSpecial() {
    inCommand_ = false;
    const uint16_t word = static_cast<uint16_t>(header_[0] | header_[1] << 8);
    switch (op_) {
    case 0x80:
    case 0x82: {
        const int shift = op_ == 0x80 ? 0 : 8;
        const uint16_t keep = static_cast<uint16_t>(0xFF00u >> shift);
        value_ = static_cast<uint16_t>((value_ & keep) | header_[0] << shift);
        direction_ = static_cast<uint16_t>((direction_ & keep) | header_[1] << shift);
        drive();
        break;
    }
    case 0x81: reply(readLow()); break;
    case 0x83: {
        uint8_t pins = 0;
        for (int bit = 8; bit < 16; ++bit)
            if (level(bit)) pins = static_cast<uint8_t>(pins | 1u << (bit - 8));
        reply(pins);
        break;
    }
    case 0x84: loopback_ = true; break;
    case 0x85: loopback_ = false; break;
    case 0x87:
        ++sendImmediates_;
        released_ = reply_.size();
        break;
    case 0x8A: divideBy5_ = false; break;
    case 0x8B: divideBy5_ = true; break;
    case 0x86: divisor_ = word; break;
    case 0x8E:
    case 0x8F: {
        const uint64_t cycles = op_ == 0x8E ? header_[0] + 1u : (word + 1u) * 8u;
        if (board_ && (direction_ & (1u << TCK_BIT))) board_->clockRepeat(level(TMS_BIT), level(TDI_BIT), cycles);
        break;
    }
    default: break; // waits on GPIOL1, three-phase and adaptive clocking: nothing to do here
    }
    if (board_ && (op_ == 0x86 || op_ == 0x8A || op_ == 0x8B)) {
        const uint64_t hz = (divideBy5_ ? 12000000u : 60000000u) / ((1u + uint64_t(divisor_)) * 2u);
        board_->setFrequency(static_cast<uint32_t>(std::clamp<uint64_t>(hz / 1000, 1, 100000)));
    }
}

// A bit command whose header is complete.
static std::size_t bitCount(const uint8_t *header) { return header[0] + 1u; }

bool Mpsse::runData(const uint8_t *&p, const uint8_t *end) {
    const bool lsb = op_ & LSB_FIRST, rd = op_ & READ_TDO, wr = op_ & WRITE_TDI;
    if (op_ & BIT_MODE) {
        inCommand_ = false;
        uint8_t in = 0;
        if (op_ & WRITE_TMS) {
            const std::size_t n = std::min<std::size_t>(bitCount(header_), 7);
            const bool tdi = header_[1] & 0x80;
            clockTms(header_[1], n, tdi, rd ? &in : nullptr);
            setValueBit(value_, TMS_BIT, (header_[1] >> (n - 1)) & 1u);
            setValueBit(value_, TDI_BIT, tdi);
            if (rd) reply(static_cast<uint8_t>(in << (8 - n)));
            return true;
        }
        const std::size_t n = bitCount(header_);
        // Bit i of `out` goes i-th onto the wire.
        uint8_t out = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const bool b = wr ? (lsb ? (header_[1] >> i) & 1u : (header_[1] >> (7 - i)) & 1u) : level(TDI_BIT);
            out = static_cast<uint8_t>(out | b << i);
        }
        clockBits(&out, rd ? &in : nullptr, n, !level(TMS_BIT) ? false : true);
        if (wr) setValueBit(value_, TDI_BIT, (out >> (n - 1)) & 1u);
        if (rd) {
            uint8_t r = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const unsigned b = (in >> i) & 1u;
                r = lsb ? static_cast<uint8_t>(r >> 1 | b << 7) : static_cast<uint8_t>(r << 1 | b);
            }
            reply(r);
        }
        return true;
    }
    // Byte mode: as much of the payload as there is input for and room for
    // the replies.
    std::size_t chunk = payloadLeft_;
    if (wr) chunk = std::min<std::size_t>(chunk, static_cast<std::size_t>(end - p));
    if (rd) chunk = std::min(chunk, REPLY_CAPACITY - std::min(REPLY_CAPACITY, reply_.size()));
    if (chunk == 0) return false;
    std::vector<uint8_t> tdi(chunk, level(TDI_BIT) ? 0xFF : 0x00);
    if (wr) {
        for (std::size_t i = 0; i < chunk; ++i) tdi[i] = lsb ? p[i] : reversed(p[i]);
        p += chunk;
    }
    tdo_.assign(rd ? chunk : 0, 0);
    clockBits(tdi.data(), rd ? tdo_.data() : nullptr, chunk * 8, level(TMS_BIT));
    if (wr) setValueBit(value_, TDI_BIT, tdi[chunk - 1] & 0x80);
    for (std::size_t i = 0; rd && i < chunk; ++i) reply(lsb ? tdo_[i] : reversed(tdo_[i]));
    payloadLeft_ -= chunk;
    if (payloadLeft_ == 0) inCommand_ = false;
    return true;
}

std::size_t Mpsse::feed(const uint8_t *data, std::size_t n) {
    const uint8_t *p = data, *end = data + n;
    for (;;) {
        if (reply_.size() >= REPLY_CAPACITY) break;
        if (inCommand_ && headerHave_ == headerWant_) {
            // A byte command's payload (or, reading only, its clocks).
            if (!runData(p, end)) break;
            continue;
        }
        if (p == end) break;
        if (!inCommand_) {
            start(*p++);
            continue;
        }
        header_[headerHave_++] = *p++;
        if (headerHave_ < headerWant_) continue;
        if (op_ >= 0x80) {
            runSpecial();
        } else if (op_ & BIT_MODE) {
            runData(p, end);
        } else {
            payloadLeft_ = (header_[0] | header_[1] << 8) + 1u;
        }
    }
    return static_cast<std::size_t>(p - data);
}

} // namespace zel::ftdiemu
