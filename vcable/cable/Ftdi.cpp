#include "cable/Ftdi.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <thread>

#include <ftdi.h>

#include "util/Bits.h"
#include "util/Failure.h"
#include "util/Text.h"

namespace zel::cable {

namespace {

// The JTAG pins of the low byte.
constexpr uint16_t TCK = 0x01, TDI = 0x02, TDO = 0x04, TMS = 0x08;

// MPSSE opcodes, LSB first, data out on the falling edge and in on the rising.
enum : uint8_t {
    BYTES_OUT = 0x19, BITS_OUT = 0x1B, BYTES_INOUT = 0x39, BITS_INOUT = 0x3B, TMS_OUT = 0x4B, TMS_INOUT = 0x6B,
    SET_LOW = 0x80, READ_LOW = 0x81, SET_HIGH = 0x82, LOOPBACK_OFF = 0x85, DIVISOR = 0x86, OP_SEND_IMMEDIATE = 0x87,
    DIVIDE_BY_5_OFF = 0x8A, THREE_PHASE_OFF = 0x8D, CLOCK_BITS = 0x8E, CLOCK_BYTES = 0x8F, ADAPTIVE_OFF = 0x97,
    // Not an MPSSE command: the chip must answer it 0xFA 0xAA.
    BOGUS = 0xAA, BAD_COMMAND = 0xFA,
};

// Bytes of one byte command, and of the command queue before it goes out
// in the middle of a long scan.
constexpr std::size_t MAX_COMMAND_BYTES = 1u << 16;
constexpr std::size_t QUEUE_LIMIT = 1u << 20;
constexpr int USB_CHUNK = 1 << 16;

std::string hex4(unsigned v) {
    char s[8];
    std::snprintf(s, sizeof s, "%04x", v & 0xFFFFu);
    return s;
}

std::string hex2(unsigned v) {
    char s[8];
    std::snprintf(s, sizeof s, "0x%02X", v & 0xFFu);
    return s;
}

// Hex text of at most 16 bits, "0x" optional.
bool parseHex16(std::string_view text, uint16_t &out) {
    uint64_t v = 0;
    if (!parseHex(text, 4, v)) return false;
    out = static_cast<uint16_t>(v);
    return true;
}

// The fastest TCK in kHz, and the clock divisor that gives the fastest at
// or below kHz.
unsigned maxKHz(bool highSpeed) { return highSpeed ? 30000 : 6000; }
unsigned divisorFor(bool highSpeed, uint32_t kHz) {
    return std::min(65535u, std::max(1u, (maxKHz(highSpeed) + kHz - 1) / kHz) - 1);
}

std::string adapterName(const FtdiOptions &o) {
    return "FTDI adapter " + hex4(o.vid) + ":" + hex4(o.pid) + (o.serial.empty() ? "" : " serial '" + o.serial + "'") +
           " channel " + static_cast<char>('A' + o.channel);
}

} // namespace

std::unique_ptr<CableOptions> FtdiCable::parseOptions(int32_t count, const char *const *options) {
    auto o = std::make_unique<FtdiOptions>();
    for (const Option &opt : splitOptions(count, options,
                                          {"vid", "pid", "serial", "channel", "frequency", "layout", "trst", "srst",
                                           "timeout"})) {
        const std::string &v = opt.value;
        if (opt.key == "vid" || opt.key == "pid") {
            if (!parseHex16(v, opt.key == "vid" ? o->vid : o->pid))
                malformedOption(opt, "expected a USB id of 4 hex digits, such as 0x0403");
        } else if (opt.key == "serial") {
            if (v.empty()) malformedOption(opt, "expected serial=TEXT");
            o->serial = v;
        } else if (opt.key == "channel") {
            if (v.size() != 1 || std::string("ABCDabcd").find(v[0]) == std::string::npos)
                malformedOption(opt, "expected channel A, B, C or D");
            o->channel = (v[0] & ~0x20) - 'A';
        } else if (opt.key == "frequency") {
            o->kHz = parseFrequency(v);
        } else if (opt.key == "layout") {
            const auto colon = v.find(':');
            const std::string_view text(v);
            if (colon == std::string::npos || !parseHex16(text.substr(0, colon), o->value) ||
                !parseHex16(text.substr(colon + 1), o->direction))
                malformedOption(opt, "expected layout=VALUE:DIRECTION, two 16-bit hex numbers such as 0x0008:0x000b");
            if ((o->direction & (TCK | TDI | TMS)) != (TCK | TDI | TMS) || (o->direction & TDO))
                malformedOption(opt, "the direction must make TCK, TDI and TMS outputs (0x000b) and TDO an input "
                                     "(0x0004 clear)");
        } else if (opt.key == "trst" || opt.key == "srst") {
            uint64_t bit = 0;
            if (!parseDecimal(v, 15, bit) || bit < 4)
                malformedOption(opt, "expected a GPIO bit from 4 to 15 (0 to 3 are TCK, TDI, TDO and TMS)");
            (opt.key == "trst" ? o->trstBit : o->srstBit) = static_cast<int>(bit);
        } else {
            o->timeoutMs = static_cast<int>(positiveOption(opt, 600000, "expected a timeout from 1 to 600000 ms"));
        }
        o->given.push_back(opt.text);
    }
    if (o->trstBit >= 0 && o->trstBit == o->srstBit)
        throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS,
                      "target options trst and srst name the same GPIO bit " + std::to_string(o->trstBit));
    o->address = "usb:" + hex4(o->vid) + ":" + hex4(o->pid) + ":" + o->serial + ":" + static_cast<char>('A' + o->channel);
    o->description = adapterName(*o);
    return o;
}

std::unique_ptr<Cable> FtdiCable::open(const CableOptions &options) {
    return std::make_unique<FtdiCable>(static_cast<const FtdiOptions &>(options));
}

FtdiCable::FtdiCable(const FtdiOptions &options)
    : options_(options), value_(options.value), direction_(options.direction), kHz_(options.kHz) {
    // The reset lines are outputs, not asserted.
    for (int bit : {options.trstBit, options.srstBit}) {
        if (bit < 0) continue;
        value_ = static_cast<uint16_t>(value_ | 1u << bit);
        direction_ = static_cast<uint16_t>(direction_ | 1u << bit);
    }
    ftdi_ = ftdi_new();
    if (!ftdi_) throw std::bad_alloc();
    try {
        ftdi_set_interface(ftdi_, static_cast<ftdi_interface>(INTERFACE_A + options.channel));
        const int r = ftdi_usb_open_desc_index(ftdi_, options.vid, options.pid, nullptr,
                                               options.serial.empty() ? nullptr : options.serial.c_str(), 0);
        if (r < 0)
            throw Failure(ZEL_RESULT_CODE_NO_ATTACHED_CABLE,
                          "no " + adapterName(options) + (options.serial.empty() ? " (any serial)" : "") +
                              " to open: " + ftdi_get_error_string(ftdi_));
        opened_ = true;
        highSpeed_ = ftdi_->type == TYPE_2232H || ftdi_->type == TYPE_4232H || ftdi_->type == TYPE_232H;
        ftdi_->usb_read_timeout = ftdi_->usb_write_timeout = options.timeoutMs;
        auto check = [this](int result, const char *what) {
            if (result < 0) fail(std::string(what) + " failed: " + ftdi_get_error_string(ftdi_));
        };
        check(ftdi_usb_reset(ftdi_), "USB reset");
        check(ftdi_set_latency_timer(ftdi_, 1), "setting the latency timer");
        check(ftdi_read_data_set_chunksize(ftdi_, USB_CHUNK), "setting the read size");
        check(ftdi_write_data_set_chunksize(ftdi_, USB_CHUNK), "setting the write size");
        check(ftdi_set_bitmode(ftdi_, 0, BITMODE_RESET), "leaving bit mode");
        check(ftdi_set_bitmode(ftdi_, 0, BITMODE_MPSSE), "entering MPSSE mode");
        check(ftdi_tcioflush(ftdi_), "purging the buffers");
        command(LOOPBACK_OFF);
        if (highSpeed_) {
            command(DIVIDE_BY_5_OFF);
            command(ADAPTIVE_OFF);
            command(THREE_PHASE_OFF);
        }
        frequencyCommands(kHz_);
        setLow();
        setHigh();
        exchange(); // an MPSSE in step answers the check at its end
    } catch (...) {
        release();
        throw;
    }
}

FtdiCable::~FtdiCable() {
    try {
        close();
    } catch (const std::exception &) {
        // Closing anyway.
    }
}

void FtdiCable::release() {
    if (opened_) ftdi_usb_close(ftdi_);
    opened_ = false;
    if (ftdi_) ftdi_free(ftdi_);
    ftdi_ = nullptr;
}

void FtdiCable::close() {
    if (!ftdi_) return;
    try {
        if (!lost_) flush();
    } catch (const CableError &) {
        // The adapter goes anyway.
    }
    release();
    lost_ = true;
    lostWhy_ = "closed";
}

std::string FtdiCable::describe() const {
    const unsigned hz = maxKHz(highSpeed_) * 1000 / (divisorFor(highSpeed_, kHz_) + 1);
    return adapterName(options_) + ", MPSSE, TCK " + std::to_string(hz) + " Hz, layout 0x" +
           hex4(options_.value) + ":0x" + hex4(options_.direction);
}

void FtdiCable::usable() const {
    if (lost_)
        throw CableError(adapterName(options_) + " was lost (" + lostWhy_ + "): close the target and open it again");
}

void FtdiCable::fail(const std::string &why) {
    lost_ = true;
    lostWhy_ = why;
    out_.clear();
    reads_.clear();
    sent_.clear();
    replyBytes_ = 0;
    cycles_ = 0;
    throw CableError(adapterName(options_) + ": " + why);
}

void FtdiCable::command(uint8_t op) {
    sent_.emplace_back(replyBytes_, op);
    out_.push_back(op);
}

void FtdiCable::setLow() {
    command(SET_LOW);
    out_.push_back(static_cast<uint8_t>(value_));
    out_.push_back(static_cast<uint8_t>(direction_));
}

void FtdiCable::setHigh() {
    command(SET_HIGH);
    out_.push_back(static_cast<uint8_t>(value_ >> 8));
    out_.push_back(static_cast<uint8_t>(direction_ >> 8));
}

void FtdiCable::setBit(uint16_t mask, bool level) {
    value_ = static_cast<uint16_t>(level ? value_ | mask : value_ & ~mask);
}

// Clocking commands start with TCK low: a pin left high by setPin comes
// down first (the devices act on rising edges only).
void FtdiCable::tckLow() {
    if (!(value_ & TCK)) return;
    setBit(TCK, false);
    setLow();
}

void FtdiCable::hold(uint16_t pin, bool level) {
    if (((value_ & pin) != 0) == level) return;
    setBit(pin, level);
    setLow();
}

void FtdiCable::expect(uint8_t *dst, std::size_t dstBit, std::size_t bits, bool bitCommand) {
    reads_.push_back({dst, dstBit, replyBytes_, bits, bitCommand});
    replyBytes_ += bitCommand ? 1 : bits / 8;
}

void FtdiCable::roomCheck() {
    if (out_.size() >= QUEUE_LIMIT) exchange();
}

// Up to 7 bits at a time with TMS from tms, TDI held.
void FtdiCable::tmsBits(const uint8_t *tms, std::size_t from, std::size_t n, bool tdi, uint8_t *tdo,
                        std::size_t tdoBit) {
    for (std::size_t i = 0; i < n;) {
        const std::size_t k = std::min<std::size_t>(7, n - i);
        uint8_t bits = tdi ? 0x80 : 0x00;
        for (std::size_t j = 0; j < k; ++j) bits = static_cast<uint8_t>(bits | jtag::getBit(tms, from + i + j) << j);
        command(tdo ? TMS_INOUT : TMS_OUT);
        out_.push_back(static_cast<uint8_t>(k - 1));
        out_.push_back(bits);
        if (tdo) expect(tdo, tdoBit + i, k, true);
        setBit(TMS, jtag::getBit(tms, from + i + k - 1));
        cycles_ += k;
        i += k;
        roomCheck();
    }
    setBit(TDI, tdi);
}

// n bits of tdi from bit `from` on, TMS held where it is.
void FtdiCable::dataBits(const uint8_t *tdi, std::size_t from, std::size_t n, uint8_t *tdo, std::size_t tdoBit) {
    std::size_t i = 0;
    while (n - i >= 8) {
        const std::size_t bytes = std::min((n - i) / 8, MAX_COMMAND_BYTES);
        command(tdo ? BYTES_INOUT : BYTES_OUT);
        out_.push_back(static_cast<uint8_t>(bytes - 1));
        out_.push_back(static_cast<uint8_t>((bytes - 1) >> 8));
        const std::size_t at = out_.size();
        if ((from + i) % 8 == 0) {
            out_.insert(out_.end(), tdi + (from + i) / 8, tdi + (from + i) / 8 + bytes);
        } else {
            out_.resize(at + bytes);
            jtag::copyBits(out_.data() + at, 0, tdi, from + i, bytes * 8);
        }
        if (tdo) expect(tdo, tdoBit + i, bytes * 8, false);
        cycles_ += bytes * 8;
        i += bytes * 8;
        roomCheck();
    }
    if (i < n) {
        const std::size_t k = n - i;
        uint8_t bits = 0;
        jtag::copyBits(&bits, 0, tdi, from + i, k);
        command(tdo ? BITS_INOUT : BITS_OUT);
        out_.push_back(static_cast<uint8_t>(k - 1));
        out_.push_back(bits);
        if (tdo) expect(tdo, tdoBit + i, k, true);
        cycles_ += k;
    }
    if (n) setBit(TDI, jtag::getBit(tdi, from + n - 1));
}

void FtdiCable::clock(const uint8_t *tms, const uint8_t *tdi, uint8_t *tdo, std::size_t n) {
    usable();
    tckLow();
    for (std::size_t i = 0; i < n;) {
        const bool t = jtag::getBit(tms, i);
        std::size_t run = 1;
        while (i + run < n && jtag::getBit(tms, i + run) == t) ++run;
        if (run >= 8) {
            // A long run with TMS held goes as data.
            hold(TMS, t);
            dataBits(tdi, i, run, tdo, i);
            i += run;
        } else {
            const bool d = jtag::getBit(tdi, i);
            std::size_t k = 1;
            while (k < run && jtag::getBit(tdi, i + k) == d) ++k;
            tmsBits(tms, i, k, d, tdo, i);
            i += k;
        }
    }
    if (tdo) exchange();
}

void FtdiCable::clockTms(const uint8_t *tms, std::size_t n, bool tdi) {
    usable();
    tckLow();
    tmsBits(tms, 0, n, tdi, nullptr, 0);
}

void FtdiCable::clockRepeat(bool tms, bool tdi, uint64_t n) {
    usable();
    tckLow();
    hold(TMS, tms);
    hold(TDI, tdi);
    if (!highSpeed_) {
        // Without the clock-only commands: data bytes of the TDI level.
        const std::vector<uint8_t> level(jtag::bytesFor(std::min<uint64_t>(n, MAX_COMMAND_BYTES * 8)), tdi ? 0xFF : 0);
        while (n) {
            const std::size_t m = static_cast<std::size_t>(std::min<uint64_t>(n, MAX_COMMAND_BYTES * 8));
            dataBits(level.data(), 0, m, nullptr, 0);
            n -= m;
        }
        return;
    }
    while (n >= 8) {
        const uint64_t bytes = std::min<uint64_t>(n / 8, MAX_COMMAND_BYTES);
        command(CLOCK_BYTES);
        out_.push_back(static_cast<uint8_t>(bytes - 1));
        out_.push_back(static_cast<uint8_t>((bytes - 1) >> 8));
        cycles_ += bytes * 8;
        n -= bytes * 8;
        roomCheck();
    }
    if (n) {
        command(CLOCK_BITS);
        out_.push_back(static_cast<uint8_t>(n - 1));
        cycles_ += n;
    }
}

void FtdiCable::shift(const uint8_t *tdi, uint8_t *tdo, std::size_t n, bool lastTms) {
    usable();
    if (n == 0) return;
    tckLow();
    hold(TMS, false);
    const std::size_t body = lastTms ? n - 1 : n;
    dataBits(tdi, 0, body, tdo, 0);
    if (lastTms) {
        const uint8_t one = 1;
        tmsBits(&one, 0, 1, jtag::getBit(tdi, n - 1), tdo, n - 1);
    }
    if (tdo) exchange();
}

void FtdiCable::setPin(Pin pin, bool level) {
    usable();
    uint16_t mask = 0;
    switch (pin) {
    case Pin::Tck: mask = TCK; break;
    case Pin::Tms: mask = TMS; break;
    case Pin::Tdi: mask = TDI; break;
    case Pin::Trst:
    case Pin::Srst: {
        const int bit = pin == Pin::Trst ? options_.trstBit : options_.srstBit;
        const char *name = pin == Pin::Trst ? "trst" : "srst";
        if (bit < 0)
            throw std::invalid_argument(adapterName(options_) + " has no " + std::string(name) +
                                        " line: open it with the option " + name + "=BIT");
        mask = static_cast<uint16_t>(1u << bit);
        break;
    }
    case Pin::Tdo: throw std::invalid_argument("TDO is an input of the cable");
    }
    setBit(mask, level);
    if (mask & 0x00FF)
        setLow();
    else
        setHigh();
}

bool FtdiCable::getPin(Pin pin) {
    usable();
    switch (pin) {
    case Pin::Tck: return value_ & TCK;
    case Pin::Tms: return value_ & TMS;
    case Pin::Tdi: return value_ & TDI;
    case Pin::Trst: return options_.trstBit < 0 || (value_ >> options_.trstBit & 1u);
    case Pin::Srst: return options_.srstBit < 0 || (value_ >> options_.srstBit & 1u);
    case Pin::Tdo: break;
    }
    uint8_t pins = 0;
    command(READ_LOW);
    expect(&pins, 0, 8, false);
    exchange();
    return pins & TDO;
}

void FtdiCable::wait(uint64_t microseconds) {
    usable();
    if (microseconds == 0) return;
    // The answer to the batch means the adapter has run all of it: from
    // then on TCK stands still.
    exchange();
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}

void FtdiCable::frequencyCommands(uint32_t kHz) {
    const unsigned divisor = divisorFor(highSpeed_, kHz);
    command(DIVISOR);
    out_.push_back(static_cast<uint8_t>(divisor));
    out_.push_back(static_cast<uint8_t>(divisor >> 8));
}

void FtdiCable::setFrequency(uint32_t kHz) {
    usable();
    kHz_ = kHz;
    frequencyCommands(kHz);
}

void FtdiCable::flush() {
    usable();
    exchange();
}

void FtdiCable::exchange() {
    if (out_.empty()) return;
    command(BOGUS);
    replyBytes_ += 2;
    out_.push_back(OP_SEND_IMMEDIATE);
    const std::size_t want = replyBytes_;
    reply_.resize(want);
    ftdi_transfer_control *tc = ftdi_write_data_submit(ftdi_, out_.data(), static_cast<int>(out_.size()));
    if (!tc) fail(std::string("USB write failed: ") + ftdi_get_error_string(ftdi_));
    // The adapter may stay silent while it clocks, and then for the timeout.
    const auto quiet =
        std::chrono::milliseconds(options_.timeoutMs) + std::chrono::microseconds(cycles_ * 1000 / std::max(1u, kHz_));
    auto deadline = std::chrono::steady_clock::now() + quiet;
    std::size_t got = 0;
    while (got < want) {
        const int r = ftdi_read_data(ftdi_, reply_.data() + got, static_cast<int>(want - got));
        if (r < 0) {
            const std::string why = std::string("USB read failed: ") + ftdi_get_error_string(ftdi_);
            timeval now{0, 0};
            ftdi_transfer_data_cancel(tc, &now);
            fail(why);
        }
        const auto now = std::chrono::steady_clock::now();
        if (r > 0) {
            got += static_cast<std::size_t>(r);
            deadline = now + quiet;
        } else if (now >= deadline) {
            break;
        }
    }
    if (got < want) {
        timeval now{0, 0};
        ftdi_transfer_data_cancel(tc, &now);
    } else {
        const int written = ftdi_transfer_data_done(tc);
        if (written != static_cast<int>(out_.size()))
            fail(std::string("USB write failed: ") + (written < 0 ? ftdi_get_error_string(ftdi_) : "cut short"));
    }
    if (got < want || reply_[want - 2] != BAD_COMMAND || reply_[want - 1] != BOGUS) {
        for (const auto &[offset, op] : sent_)
            if (offset + 1 < got && reply_[offset] == BAD_COMMAND && reply_[offset + 1] == op)
                fail("the MPSSE rejected command " + hex2(op) + " (it answered " + hex2(BAD_COMMAND) + " " + hex2(op) +
                     ")");
        if (got < want)
            fail("the adapter sent " + std::to_string(got) + " of the " + std::to_string(want) +
                 " reply bytes due, then nothing for " + std::to_string(options_.timeoutMs) + " ms");
        fail("the replies are out of step with the commands");
    }
    for (const Read &r : reads_) {
        const uint8_t *src = reply_.data() + r.replyOffset;
        if (r.bitCommand) {
            const uint8_t bits = static_cast<uint8_t>(*src >> (8 - r.bits));
            jtag::copyBits(r.dst, r.dstBit, &bits, 0, r.bits);
        } else {
            jtag::copyBits(r.dst, r.dstBit, src, 0, r.bits);
        }
    }
    out_.clear();
    reads_.clear();
    sent_.clear();
    replyBytes_ = 0;
    cycles_ = 0;
}

} // namespace zel::cable
