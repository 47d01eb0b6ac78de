// The server's remote_bitbang decoder on the demo board: what the protocol's
// characters do, and batches decoded whole give what the same characters
// give one at a time.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "util/Bitbang.h"
#include "sim/Board.h"
#include "sim/DemoBoard.h"
#include "server/Decoder.h"

namespace {

using zel::sim::Board;
using zel::Pin;
using zel::server::Decoder;
namespace bb = zel::bitbang;

Board demo() { return Board(zel::sim::demoBoard(), true, 10000); }

// One TCK cycle as OpenOCD sends it: TMS and TDI with TCK low, maybe a read,
// then TCK high.
std::string cycle(bool tms, bool tdi, bool read) {
    std::string s(1, bb::write(false, tms, tdi));
    if (read) s += bb::READ;
    return s + bb::write(true, tms, tdi);
}

std::string tmsPath(const std::string &bits) {
    std::string s;
    for (char b : bits) s += cycle(b == '1', false, false);
    return s;
}

// Test-Logic-Reset, Shift-DR, n bits read with TDI 0 (the last leaves
// Shift-DR), TCK low.
std::string readDr(int n) {
    std::string s = tmsPath("11111") + tmsPath("0100");
    for (int i = 0; i < n; ++i) s += cycle(i + 1 == n, false, true);
    return s + bb::write(false, true, false);
}

uint64_t valueOf(const std::string &answers) {
    uint64_t v = 0;
    for (std::size_t i = 0; i < answers.size() && i < 64; ++i) v |= uint64_t(answers[i] == '1') << i;
    return v;
}

std::string stateOf(Board &b) {
    std::string s = b.describe();
    for (const auto &d : b.devices()) s += std::to_string(static_cast<int>(d.state())) + " ";
    for (uint32_t p = 0; p < zel::PIN_COUNT; ++p) s += b.getPin(static_cast<Pin>(p)) ? '1' : '0';
    return s + " tck " + std::to_string(b.tckCount()) + " time " + std::to_string(b.timePs());
}

TEST(BitbangDecoder, ReadsTheIdcodesInOneBatch) {
    Board b = demo();
    Decoder d(b);
    std::string answers;
    ASSERT_TRUE(d.feed(readDr(96), answers));
    ASSERT_EQ(answers.size(), 96u);
    EXPECT_EQ(valueOf(answers.substr(0, 32)), 0x14C40A25u);
    EXPECT_EQ(valueOf(answers.substr(32, 32)), 0x26F60A25u);
    EXPECT_EQ(valueOf(answers.substr(64, 32)), 0x38180A25u);
    EXPECT_EQ(b.devices()[0].state(), zel::jtag::TapState::Exit1DR);
}

TEST(BitbangDecoder, EachCharacterDoesWhatItSays) {
    struct Case {
        const char *what;
        std::string input;
        std::string answers;
        std::string pins; // TCK TMS TDI TDO TRST SRST afterwards
    };
    const Case cases[] = {
        {"write sets TCK TMS TDI", "5", "", "101111"},
        {"write all low", "0", "", "000111"},
        {"read outside a shift: TDO pulled up", "R", "1", "011111"},
        {"reset r: neither asserted", "r", "", "011111"},
        {"reset s: SRST asserted", "s", "", "011110"},
        {"reset t: TRST asserted", "t", "", "011101"},
        {"reset u: both asserted", "u", "", "011100"},
        {"SWDIO read, released: pulled up", "0c", "1", "000111"},
        {"SWDIO read, driven: the host's level", "O0c2c", "01", "010111"},
        {"SWD write drives SWCLK and SWDIO when driven", "Og", "", "111111"},
        {"SWD write leaves SWDIO when released", "0of", "", "100111"},
        {"light, blanks and strangers change no pin", "B b\r\n\tx?", "", "011111"},
    };
    for (const Case &c : cases) {
        Board b = demo();
        Decoder d(b);
        std::string answers;
        EXPECT_TRUE(d.feed(c.input, answers)) << c.what;
        EXPECT_EQ(answers, c.answers) << c.what;
        std::string pins;
        for (uint32_t p = 0; p < zel::PIN_COUNT; ++p) pins += b.getPin(static_cast<Pin>(p)) ? '1' : '0';
        EXPECT_EQ(pins, c.pins) << c.what;
    }
}

TEST(BitbangDecoder, QuitStopsReadingLightAndStrangersAreNoted) {
    Board b = demo();
    Decoder d(b);
    std::string answers;
    EXPECT_TRUE(d.feed("Bx", answers));
    EXPECT_TRUE(d.light());
    EXPECT_EQ(d.unknown(), 1u);
    EXPECT_FALSE(d.feed("RQRRR", answers));
    EXPECT_EQ(answers, "1"); // nothing after the quit is done
    EXPECT_TRUE(d.feed("b", answers));
    EXPECT_FALSE(d.light());
}

TEST(BitbangDecoder, SleepsAdvanceTheBoardsTime) {
    Board b = demo();
    Decoder d(b);
    std::string answers;
    d.feed("ZzZ", answers);
    EXPECT_EQ(b.timePs(), 2001000000u);
    EXPECT_EQ(b.tckCount(), 0u);
}

// Random streams of whole cycles, long runs of read cycles, cut cycles and
// single characters: decoded in batches (whole runs of cycles go to the
// board as shifts) they must give the answers and the board state of
// decoding one character at a time.
TEST(BitbangDecoder, BatchesActAsSingleCharacters) {
    std::mt19937 rng(20261222);
    const std::string singles = "01234567RrstuBbOocdefgZz x";
    for (int round = 0; round < 200; ++round) {
        std::string stream = round % 2 ? readDr(40) : "";
        while (stream.size() < 4000) {
            const unsigned pick = rng() % 10;
            if (pick < 5) {
                const unsigned n = 1 + rng() % 80;
                for (unsigned i = 0; i < n; ++i) stream += cycle(rng() % 6 == 0, rng() & 1, rng() % 3 != 0);
            } else if (pick < 7) {
                // A long scan's run of read cycles (the decoder takes eight at
                // a time), in half of them one character changed.
                std::string run;
                const unsigned n = 8 + rng() % 200;
                for (unsigned i = 0; i < n; ++i) run += cycle(false, rng() & 1, true);
                if (rng() & 1) run[rng() % run.size()] = singles[rng() % singles.size()];
                stream += run;
            } else if (pick < 8) {
                stream += cycle(rng() & 1, rng() & 1, rng() & 1).substr(0, 1 + rng() % 2); // cut short
            } else {
                stream += singles[rng() % singles.size()];
            }
        }
        Board whole = demo(), single = demo();
        Decoder dw(whole), ds(single);
        std::string aw, as;
        // Batches end at random places, inside cycles too.
        for (std::size_t at = 0; at < stream.size();) {
            const std::size_t n = std::min<std::size_t>(stream.size() - at, 1 + rng() % 1500);
            ASSERT_TRUE(dw.feed(std::string_view(stream).substr(at, n), aw));
            at += n;
        }
        for (char c : stream) ASSERT_TRUE(ds.feed(std::string_view(&c, 1), as));
        ASSERT_EQ(aw, as) << "round " << round;
        ASSERT_EQ(stateOf(whole), stateOf(single)) << "round " << round;
    }
}

} // namespace
