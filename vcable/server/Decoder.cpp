#include "server/Decoder.h"

#include "util/Bitbang.h"
#include "util/Bits.h"

namespace zel::server {

namespace bb = bitbang;
using zel::Pin;

namespace {

bool isLow(char c) { return c >= '0' && c <= '3'; }

} // namespace

bool Decoder::feed(std::string_view input, std::string &answers) {
    std::size_t i = 0;
    while (i < input.size()) {
        const char c = input[i];
        if (isLow(c)) {
            const std::size_t next = fastCycles(input, i, answers);
            if (next != i) {
                i = next;
                continue;
            }
        }
        ++i;
        if (!one(c, answers)) return false;
    }
    return true;
}

// A cycle is taken here only when the character after it lowers TCK again:
// the client's cycles end with TCK low, and that character then only sets
// TMS and TDI. A cycle cut off by the end of the batch goes character by
// character.
std::size_t Decoder::fastCycles(std::string_view input, std::size_t at, std::string &answers) {
    const std::size_t n = input.size();
    const std::size_t most = n / 2 + 1;
    if (tdi_.size() < jtag::bytesFor(most)) {
        tdi_.resize(jtag::bytesFor(most));
        reads_.resize(jtag::bytesFor(most));
    }
    std::size_t bits = 0;
    std::size_t p = at;
    for (;;) {
        const char low = input[p];
        std::size_t q = p + 1;
        const bool read = q < n && input[q] == bb::READ;
        if (read) ++q;
        if (q + 1 >= n || input[q] != low + 4 || !isLow(input[q + 1])) break;
        const bool tms = (low - '0') & 2, tdi = (low - '0') & 1;
        jtag::setBit(tdi_.data(), bits, tdi);
        jtag::setBit(reads_.data(), bits, read);
        ++bits;
        p = q + 1;
        if (tms) {
            runShift(bits, true, answers);
            bits = 0;
        }
    }
    if (bits) runShift(bits, false, answers);
    return p;
}

void Decoder::runShift(std::size_t bits, bool lastTms, std::string &answers) {
    tdo_.resize(jtag::bytesFor(bits));
    board_.shift(tdi_.data(), tdo_.data(), bits, lastTms);
    for (std::size_t k = 0; k < bits; ++k)
        if (jtag::getBit(reads_.data(), k)) answers.push_back(jtag::getBit(tdo_.data(), k) ? '1' : '0');
}

bool Decoder::one(char c, std::string &answers) {
    if (bb::isWrite(c)) {
        const int v = c - '0';
        board_.setPin(Pin::Tms, v & 2);
        board_.setPin(Pin::Tdi, v & 1);
        board_.setPin(Pin::Tck, v & 4); // after TMS and TDI: a rising edge clocks them in
    } else if (bb::isReset(c)) {
        const int v = c - 'r';
        board_.setPin(Pin::Trst, !(v & 2)); // asserted is low
        board_.setPin(Pin::Srst, !(v & 1));
    } else if (bb::isSwdWrite(c)) {
        const int v = c - 'd';
        if (swdioDriven_) board_.setPin(Pin::Tms, v & 1);
        board_.setPin(Pin::Tck, v & 2);
    } else {
        switch (c) {
        case bb::READ: answers.push_back(board_.getPin(Pin::Tdo) ? '1' : '0'); break;
        case bb::QUIT: return false;
        case bb::BLINK_ON: light_ = true; break;
        case bb::BLINK_OFF: light_ = false; break;
        case bb::SWDIO_DRIVE: swdioDriven_ = true; break;
        case bb::SWDIO_RELEASE: swdioDriven_ = false; break;
        case bb::SWDIO_READ: answers.push_back(!swdioDriven_ || board_.getPin(Pin::Tms) ? '1' : '0'); break;
        case bb::SLEEP_MS: board_.wait(1000); break;
        case bb::SLEEP_US: board_.wait(1); break;
        case ' ': case '\t': case '\r': case '\n': break;
        default: ++unknown_; break;
        }
    }
    return true;
}

} // namespace zel::server
