// The emulator's MPSSE engine on a one-device board: what the host reads
// back for each kind of command, the bad-command echo, and the reply
// buffer that stops the command stream until the host reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ftdi-emu/Mpsse.h"
#include "sim/Board.h"
#include "sim/BoardOptions.h"

using zel::ftdiemu::Mpsse;
using zel::ftdiemu::REPLY_CAPACITY;
using zel::ftdiemu::Wiring;

namespace {

using Bytes = std::vector<uint8_t>;

// One device, IDCODE 0x10000001, IR 4: after reset its 32 IDCODE bits come
// out of DR first.
zel::sim::Board oneDevice() {
    const char *options[] = {"device=0x10000001:4"};
    return zel::sim::Board(zel::sim::parseBoardOptions(1, options).devices, true, 10000);
}

// Pins as the common layout leaves them; the TAP from reset to Shift-DR
// (TMS 0 1 0 0 after five 1s).
const Bytes SETUP = {0x80, 0x08, 0x0B, 0x4B, 0x05, 0x1F, 0x4B, 0x03, 0x02};

Bytes run(Mpsse &m, Bytes commands) {
    const std::size_t took = m.feed(commands.data(), commands.size());
    EXPECT_EQ(took, commands.size());
    Bytes out(m.queued());
    m.take(out.data(), out.size());
    return out;
}

} // namespace

TEST(Mpsse, EachCommandKindReadsBackWhereTheHostLooks) {
    struct Case {
        const char *what;
        Bytes commands; // after SETUP, in Shift-DR with the IDCODE selected
        Bytes reply;
    };
    const std::vector<Case> cases = {
        // 0x10000001 LSB first: 01 00 00 10.
        {"bytes in and out, LSB first", {0x39, 0x03, 0x00, 0, 0, 0, 0}, {0x01, 0x00, 0x00, 0x10}},
        {"bytes in only", {0x28, 0x01, 0x00}, {0x01, 0x00}},
        {"bytes MSB first", {0x31, 0x00, 0x00, 0x00}, {0x80}},
        // Bits arrive in the top of the reply byte: 3 bits 1,0,0 -> 001xxxxx.
        {"3 bits, LSB first", {0x3B, 0x02, 0x00}, {0x20}},
        {"3 bits, MSB first", {0x33, 0x02, 0x00}, {0x04}},
        // TMS 1 on the one bit that reads TDO: the first IDCODE bit.
        {"TMS bit reading TDO", {0x6B, 0x00, 0x01}, {0x80}},
        // TCK, TDI, TMS low as the TMS command left them, TDO high (the first
        // IDCODE bit), the GPIO inputs pulled up.
        {"the pins of the low byte", {0x81}, {0xF4}},
        {"a byte the MPSSE does not know", {0xAA, 0x83}, {0xFA, 0xAA, 0xFF}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zel::sim::Board board = oneDevice();
        Mpsse m(&board, Wiring{});
        m.reset();
        EXPECT_TRUE(run(m, SETUP).empty());
        EXPECT_EQ(run(m, c.commands), c.reply);
    }
}

TEST(Mpsse, CommandsSplitAnywhereGiveTheSameReplies) {
    zel::sim::Board whole = oneDevice(), split = oneDevice();
    Mpsse a(&whole, Wiring{}), b(&split, Wiring{});
    a.reset();
    b.reset();
    Bytes commands = SETUP;
    for (uint8_t byte : Bytes{0x39, 0x03, 0x00, 0xA5, 0x5A, 0xF0, 0x0F, 0x3B, 0x06, 0x33, 0x6B, 0x00, 0x01, 0x81, 0x87})
        commands.push_back(byte);
    const Bytes expected = run(a, commands);
    Bytes got;
    for (uint8_t byte : commands) {
        const Bytes part = run(b, {byte});
        got.insert(got.end(), part.begin(), part.end());
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(expected.size(), 7u);
}

TEST(Mpsse, AFullReplyBufferHoldsTheCommandsBackUntilTheHostReads) {
    zel::sim::Board board = oneDevice();
    Mpsse m(&board, Wiring{});
    m.reset();
    run(m, SETUP);
    // 8 KiB of bytes in and out: only the reply buffer's worth runs at first.
    Bytes commands = {0x39, 0xFF, 0x1F};
    commands.resize(3 + 8192, 0xFF);
    std::size_t fed = m.feed(commands.data(), commands.size());
    EXPECT_EQ(m.queued(), REPLY_CAPACITY);
    EXPECT_LT(fed, commands.size());
    Bytes replies(m.queued());
    std::size_t total = m.take(replies.data(), replies.size());
    fed += m.feed(commands.data() + fed, commands.size() - fed);
    EXPECT_EQ(fed, commands.size());
    total += m.queued();
    EXPECT_EQ(total, 8192u);
}

TEST(Mpsse, AnFT2232DAnswersTheHChipCommandsAsBad) {
    zel::sim::Board board = oneDevice();
    Wiring d;
    d.highSpeed = false;
    Mpsse m(&board, d);
    m.reset();
    // The divisor command both know takes its two bytes.
    EXPECT_EQ(run(m, {0x8A, 0x8F, 0x86, 0x05, 0x00, 0x97}), (Bytes{0xFA, 0x8A, 0xFA, 0x8F, 0xFA, 0x97}));
}
