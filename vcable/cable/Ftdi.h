/*
 * The FTDI MPSSE cable: an FT2232H, FT4232H, FT232H (or FT2232D) adapter
 * driven through libftdi1, which does all of the USB. Options of a target
 * open, "key=value" each:
 *   vid=0xVVVV pid=0xPPPP  the adapter's USB ids (0x0403 and 0x6010)
 *   serial=TEXT            the adapter with that serial number (any)
 *   channel=A|B|C|D        its MPSSE channel (A)
 *   frequency=KHZ          TCK, 1 to 100000, through the clock divisor
 *                          (60 MHz base on H chips, so at most 30000)
 *   layout=VALUE:DIRECTION the GPIO values and directions, low byte (ADBUS)
 *                          and high byte (ACBUS), hex (0x0008:0x000b)
 *   trst=BIT srst=BIT      the GPIO bits (4-15) that drive TRST and SRST
 *                          low to assert them (none: the pin is not wired)
 *   timeout=MS             how long the adapter may stay silent before the
 *                          call fails (2000)
 *
 * TCK, TDI and TMS are ADBUS 0, 1 and 3, TDO ADBUS 2. Commands queue up and
 * go out in large writes; a call that wants TDO ends its batch with one
 * SEND_IMMEDIATE and reads every reply of the batch back at once, then
 * checks the end of the batch: an extra opcode that the MPSSE must answer
 * as bad command (0xFA) shows that the replies are in step.
 *
 * Failures: no adapter that matches is Failure 10 naming vid:pid and the
 * serial. A USB failure, or an MPSSE that answers 0xFA to a command it was
 * sent, throws CableError (code 7); after that the adapter counts as lost
 * and every call fails until the target is closed and opened again.
 */
#ifndef ZEL_CABLE_FTDI_H
#define ZEL_CABLE_FTDI_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cable/Registry.h"

struct ftdi_context;

namespace zel::cable {

struct FtdiOptions : CableOptions {
    uint16_t vid = 0x0403, pid = 0x6010;
    std::string serial;
    int channel = 0; // 0 A ... 3 D
    uint16_t value = 0x0008, direction = 0x000b;
    int trstBit = -1, srstBit = -1;
    int timeoutMs = 2000;
};

class FtdiCable : public Cable {
public:
    /* Opens the adapter and puts its channel in MPSSE mode at the
     * frequency and layout asked for. Throws Failure 10 when no adapter
     * matches, CableError when it does not answer as an MPSSE. */
    explicit FtdiCable(const FtdiOptions &options);
    ~FtdiCable() override;
    FtdiCable(const FtdiCable &) = delete;
    FtdiCable &operator=(const FtdiCable &) = delete;

    void clock(const uint8_t *tms, const uint8_t *tdi, uint8_t *tdo, std::size_t n) override;
    void clockTms(const uint8_t *tms, std::size_t n, bool tdi) override;
    void clockRepeat(bool tms, bool tdi, uint64_t n) override;
    void shift(const uint8_t *tdi, uint8_t *tdo, std::size_t n, bool lastTms) override;
    /* TRST and SRST without a GPIO bit named for them: invalid_argument. */
    void setPin(Pin pin, bool level) override;
    bool getPin(Pin pin) override;
    /* Lets the adapter finish what was sent, then sleeps: TCK stopped. */
    void wait(uint64_t microseconds) override;
    void setFrequency(uint32_t kHz) override;
    /* The MPSSE cannot sense the target's power. */
    bool powered() const override { return true; }
    bool connected() const override { return !lost_; }
    void flush() override;
    void close() override;
    std::string describe() const override;

    /* The registry row's parser and factory. */
    static std::unique_ptr<CableOptions> parseOptions(int32_t count, const char *const *options);
    static std::unique_ptr<Cable> open(const CableOptions &options);

private:
    // Where the reply bytes of a command go: `bits` TDO bits into dst from
    // dstBit on; a bit command's bits arrive in the top of its reply byte.
    struct Read {
        uint8_t *dst;
        std::size_t dstBit;
        std::size_t replyOffset;
        std::size_t bits;
        bool bitCommand;
    };

    void usable() const;
    [[noreturn]] void fail(const std::string &why);
    void release();
    void command(uint8_t op);
    void setLow();
    void setHigh();
    void setBit(uint16_t mask, bool level);
    void tckLow();
    void hold(uint16_t pin, bool level);
    void tmsBits(const uint8_t *tms, std::size_t from, std::size_t n, bool tdi, uint8_t *tdo, std::size_t tdoBit);
    void dataBits(const uint8_t *tdi, std::size_t from, std::size_t n, uint8_t *tdo, std::size_t tdoBit);
    void expect(uint8_t *dst, std::size_t dstBit, std::size_t bits, bool bitCommand);
    void exchange();
    void roomCheck();
    void frequencyCommands(uint32_t kHz);

    FtdiOptions options_;
    ftdi_context *ftdi_ = nullptr;
    bool opened_ = false;
    bool highSpeed_ = false; // a 60 MHz base clock
    uint16_t value_, direction_;
    uint32_t kHz_;
    std::vector<uint8_t> out_, reply_;
    std::vector<Read> reads_;
    std::vector<std::pair<std::size_t, uint8_t>> sent_; // reply offset and opcode of each command queued
    std::size_t replyBytes_ = 0;
    uint64_t cycles_ = 0; // TCK cycles queued
    bool lost_ = false;
    std::string lostWhy_;
};

} // namespace zel::cable

#endif
