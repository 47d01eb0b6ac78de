// The waveform trace of the simulated board: its exact text on a small
// board, the word-at-a-time shift traced as the edge-at-a-time one, the
// limit, and the open that cannot write its file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "Harness.h"
#include "sim/Board.h"
#include "sim/DemoBoard.h"
#include "util/Bits.h"

using namespace zeltest;
using zel::Pin;
using zel::sim::Board;
using zel::sim::VcdTrace;

namespace {

const std::string GOLDEN = ZELTCL_SOURCE_DIR "/tests/unit/vcable/golden/";

std::string scratch(const std::string &name) {
    return testing::TempDir() + "/" + std::to_string(getpid()) + "_" + name;
}

// A trace file that is removed at the end of the test.
struct TraceFile {
    explicit TraceFile(const std::string &name) : path(scratch(name)) {}
    ~TraceFile() { std::remove(path.c_str()); }
    std::string text() const { return readFile(path); }
    std::string path;
};

std::vector<uint8_t> randomBits(std::size_t n, unsigned seed) {
    std::vector<uint8_t> v(zel::jtag::bytesFor(n));
    std::mt19937 rng(seed);
    for (uint8_t &b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// TMS of a DR scan of n bits from Run-Test/Idle back to it: Select-DR,
// Capture-DR, Shift-DR, n bits (the last leaves), Update-DR, Run-Test/Idle.
std::vector<uint8_t> drScanTms(std::size_t n) {
    std::vector<uint8_t> tms(zel::jtag::bytesFor(n + 5));
    zel::jtag::setBit(tms.data(), 0, true);
    zel::jtag::setBit(tms.data(), n + 2, true);
    zel::jtag::setBit(tms.data(), n + 3, true);
    return tms;
}

} // namespace

// One device with a 4-bit IR at 1 MHz: a reset, an IR scan, a wait, a DR
// scan that goes a word at a time, TRST and SRST pulled by hand. The file
// shows 1 us periods, TDO 10 ns after each falling edge, the wait as time.
TEST(Trace, SmallBoardGivesTheGoldenFile) {
    TraceFile file("small.vcd");
    {
        Board board({zel::jtag::plainDevice(0x1234A001u, 4)}, true, 1000);
        board.setTrace(std::make_unique<VcdTrace>(file.path, 1024, nullptr));
        const uint8_t reset = 0x1F; // five 1s to Test-Logic-Reset, a 0 to Run-Test/Idle
        board.clockTms(&reset, 6, true);
        const uint8_t toShiftIr = 0x03; // Select-DR, Select-IR, Capture-IR, Shift-IR
        board.clockTms(&toShiftIr, 4, true);
        const uint8_t opcode = 0x0E;    // IDCODE of a plain device: all ones but bit 0
        uint8_t tdo = 0;
        board.shift(&opcode, &tdo, 4, true);
        const uint8_t leave = 0x01; // Update-IR, Run-Test/Idle
        board.clockTms(&leave, 2, false);
        board.wait(3);
        const std::vector<uint8_t> tms = drScanTms(32);
        const std::vector<uint8_t> tdi(zel::jtag::bytesFor(37), 0xFF);
        std::vector<uint8_t> out(tdi.size());
        board.clock(tms.data(), tdi.data(), out.data(), 37);
        board.setPin(Pin::Trst, false);
        board.setPin(Pin::Trst, true);
        board.setPin(Pin::Srst, false);
        board.wait(1);
        board.setPin(Pin::Srst, true);
    }
    const std::string text = file.text();
    if (text != readFile(GOLDEN + "small.vcd")) {
        const std::string actual = scratch("small.vcd.actual");
        std::ofstream(actual, std::ios::binary) << text;
        ADD_FAILURE() << "the trace differs from golden/small.vcd; it is in " << actual;
    }
}

// The board shifts long runs a word at a time; its trace must be the one
// the same cycles give an edge at a time.
TEST(Trace, WordShiftsTraceAsEdgeByEdge) {
    TraceFile words("words.vcd"), edges("edges.vcd");
    const std::size_t n = 300, cycles = n + 5;
    const std::vector<uint8_t> tms = drScanTms(n), tdi = randomBits(cycles, 7);
    std::vector<uint8_t> outWords(tdi.size()), outEdges(tdi.size());
    for (int pass = 0; pass < 2; ++pass) {
        TraceFile &file = pass ? edges : words;
        std::vector<uint8_t> &out = pass ? outEdges : outWords;
        Board board(zel::sim::demoBoard(), true, 3333, zel::sim::demoWiring());
        board.setTrace(std::make_unique<VcdTrace>(file.path, 1024, nullptr));
        const uint8_t reset[] = {0x1F}; // Test-Logic-Reset, then Run-Test/Idle
        board.clockTms(reset, 6, false);
        if (pass == 0) {
            board.clock(tms.data(), tdi.data(), out.data(), cycles);
        } else {
            for (std::size_t i = 0; i < cycles; ++i) {
                const uint8_t m = zel::jtag::getBit(tms.data(), i), d = zel::jtag::getBit(tdi.data(), i);
                uint8_t o = 0;
                board.clock(&m, &d, &o, 1);
                zel::jtag::setBit(out.data(), i, o & 1);
            }
        }
        // TCK stopped in Run-Test/Idle, then clocked there.
        board.wait(7);
        if (pass == 0) {
            board.clockRepeat(false, true, 20);
        } else {
            const uint8_t m = 0, d = 1;
            for (int i = 0; i < 20; ++i) board.clock(&m, &d, nullptr, 1);
        }
    }
    EXPECT_EQ(outWords, outEdges);
    const std::string text = words.text();
    EXPECT_NE(text.find("sShift-DR"), std::string::npos);
    EXPECT_EQ(text, edges.text());
}

TEST(Trace, StopsAtItsLimitAndTheShiftGoesOn) {
    TraceFile file("limit.vcd");
    const std::size_t n = 1000000;
    const std::vector<uint8_t> tdi = randomBits(n, 3);
    std::vector<uint8_t> traced(tdi.size()), untraced(tdi.size());
    std::vector<std::string> warnings;
    for (int pass = 0; pass < 2; ++pass) {
        Board board(zel::sim::demoBoard(), true, 1000, zel::sim::demoWiring());
        if (pass == 0)
            board.setTrace(std::make_unique<VcdTrace>(
                file.path, 1, [&warnings](const std::string &w) { warnings.push_back(w); }));
        const uint8_t toShiftDr[] = {0x5F, 0x00}; // reset, Run-Test/Idle, Select-DR, Capture-DR, Shift-DR
        board.clockTms(toShiftDr, 9, false);
        board.shift(tdi.data(), (pass ? untraced : traced).data(), n, true);
    }
    EXPECT_EQ(traced, untraced);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "trace " + file.path +
                               " stopped at its limit of 1 MB (trace_limit=1); the scan goes on untraced");
    const std::string text = file.text();
    EXPECT_LE(text.size(), std::size_t(1) << 20);
    EXPECT_GT(text.size(), std::size_t(1) << 19);
    const std::string end = "\n$comment trace stopped at its limit of 1 MB (trace_limit=1) $end\n";
    ASSERT_GE(text.size(), end.size());
    EXPECT_EQ(text.substr(text.size() - end.size()), end);
}

// A file that stops taking bytes (a full disk) stops the trace the same way.
TEST(Trace, AFileThatStopsTakingBytesStopsTheTrace) {
    Session s({"trace=/dev/full"});
    const uint32_t h = s.handle();
    std::vector<std::string> warnings;
    for (const Message &m : messages())
        if (m.handle == h && m.type == ZEL_MSG_WARNING) warnings.push_back(m.text);
    EXPECT_EQ(warnings, std::vector<std::string>{"trace /dev/full stopped (cannot write: No space left on device); "
                                                 "the scan goes on untraced"});
    EXPECT_EQ(s.deviceCount(), 3u);
    EXPECT_EQ(s.ir(18, 0x3FFFF), 0x411u);
}

// The library: an open that cannot write its trace fails and leaves nothing
// open; at the limit the caller's router gets a Warning.
TEST(Trace, OpenThatCannotWriteFailsWithCode7) {
    Session s;
    const uint32_t h = s.handle();
    const std::string path = scratch("no_such_folder") + "/t.vcd";
    EXPECT_EQ(s.open({"trace=" + path}), failureStatus(ZEL_RESULT_CODE_READ_WRITE_ERROR));
    EXPECT_EQ(lastError(h), "cannot write trace " + path + ": No such file or directory");
    ZelJtag_TargetInfo info;
    EXPECT_EQ(ZelJtag_target_getInfo(h, &info), failureStatus(ZEL_RESULT_CODE_TARGET_NOT_OPEN));
    // Nothing of the failed open stays: the board opens anew, untraced.
    EXPECT_EQ(s.open(DEMO_BOARD), 0u) << lastError(h);
    EXPECT_EQ(s.deviceCount(), 3u);
}

TEST(Trace, LimitWarnsTheSessionThatShifts) {
    TraceFile file("api_limit.vcd");
    Session s({"trace=" + file.path, "trace_limit=1"});
    const uint32_t h = s.handle();
    const std::size_t n = 100000;
    const std::vector<uint8_t> tdi = randomBits(n, 5);
    std::vector<uint8_t> tdo(tdi.size());
    messages().clear();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(ZelJtag_tap_shiftChainDR(h, 0, 1, nullptr, n, tdi.data(), tdo.data(), nullptr, nullptr), 0u)
            << lastError(h);
    std::vector<std::string> warnings;
    for (const Message &m : messages())
        if (m.handle == h && m.type == ZEL_MSG_WARNING) warnings.push_back(m.text);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "trace " + file.path +
                               " stopped at its limit of 1 MB (trace_limit=1); the scan goes on untraced");
    // The chain still answers as it should: BYPASS after the IDCODEs.
    EXPECT_EQ(s.ir(18, 0x3FFFF), 0x411u);
    EXPECT_EQ(s.dr(4, 0x1), 0x8u);
}
