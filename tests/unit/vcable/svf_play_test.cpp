/* SVF playback on the demo board: every statement, TDO checks, malformed
 * files with their "FILE:LINE: reason", progress, and golden recordings
 * (svf_tdo=1) replayed. */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "../AddressSpaceCap.h"
#include "Harness.h"
#include "ZelJtagSvf.h"

using namespace zeltest;

namespace {

// CTest runs the tests of this file in parallel processes: names of their
// own, removed when the process ends.
struct Scratch {
    std::vector<std::string> paths;
    ~Scratch() {
        for (const std::string &p : paths) ::unlink(p.c_str());
    }
} scratchFiles;

std::string scratch(const std::string &name) {
    std::string path = testing::TempDir() + "/svfplay_" + std::to_string(::getpid()) + "_" + name;
    scratchFiles.paths.push_back(path);
    return path;
}

std::string writeFile(const std::string &name, const std::string &text) {
    const std::string path = scratch(name);
    std::ofstream(path) << text;
    return path;
}

std::string option(uint32_t h, const char *key) {
    char value[256] = {0};
    uint32_t length = sizeof value;
    EXPECT_EQ(ZelJtag_target_getOption(h, key, value, &length), 0u);
    return value;
}

// Plays text as a file on a fresh demo board; the status, and result in r.
uint32_t playText(const std::string &text, ZelJtag_SvfResult &r, std::string *state = nullptr) {
    Session s(DEMO_BOARD);
    const uint32_t status = ZelJtag_svf_play(s.handle(), writeFile("play.svf", text).c_str(), nullptr, &r);
    if (state) *state = option(s.handle(), "state");
    return status;
}

// The demo board: device 0 (IR 4, IDCODE 14C40A25) nearest TDO, then device
// 1 (IR 6, IDCODE opcode 09, 26F60A25), then device 2 (IR 8, 38180A25).
const char *const CHAIN = R"(! the demo board's chain, checked
TRST OFF;
FREQUENCY 1.0E+06 HZ;
STATE RESET;
sdr 96 tdi (0) tdo (38180A25
                    26F60A25 14C40A25) mask (FFFFFFFFFFFFFFFFFFFFFFFF);
SIR 18 TDI (3FFFF) TDO (00411) MASK (3FFFF); // IR captures 0...01
// device 1 alone, the others in BYPASS
HIR 4 TDI (F);
TIR 8 TDI (FF);
HDR 1 TDI (0);
TDR 1 TDI (0);
ENDIR IRPAUSE;
SIR 6 TDI (09) TDO (01);
ENDDR DRPAUSE;
SDR 32 TDI (00000000) TDO (26F60A25);
SDR 32 TDI (00000000);
RUNTEST IDLE 100 TCK 1.0E-03 SEC MAXIMUM 1 SEC ENDSTATE IDLE;
RUNTEST 1E-6 SEC;
RUNTEST 10 SCK ENDSTATE DRPAUSE;
STATE DREXIT2 DRUPDATE IDLE;
STATE IRPAUSE;
)";

TEST(SvfPlay, EveryStatementOnTheDemoBoard) {
    ZelJtag_SvfResult r;
    std::string state;
    ASSERT_EQ(playText(CHAIN, r, &state), 0u) << r.message;
    EXPECT_EQ(r.scans, 5u);
    EXPECT_EQ(r.checkedBits, 96u + 18 + 6 + 32);
    EXPECT_EQ(r.line, 0u);
    EXPECT_STREQ(r.message, "");
    EXPECT_EQ(state, "Pause-IR");
}

TEST(SvfPlay, StatementsMoveTheTapAsTheySay) {
    struct Case {
        const char *svf;
        const char *state;
        uint64_t tckAtLeast; // since the play's reset
    } cases[] = {
        {"STATE IDLE;", "Run-Test/Idle", 1},
        {"STATE IDLE DRSELECT DRCAPTURE DREXIT1 DRPAUSE;", "Pause-DR", 5},
        {"STATE IDLE DRSELECT IRSELECT RESET;", "Test-Logic-Reset", 4},
        {"RUNTEST 1000 TCK;", "Run-Test/Idle", 1001},
        {"RUNTEST DRPAUSE 7 TCK;", "Pause-DR", 12},
        {"RUNTEST DRPAUSE 7 TCK ENDSTATE IDLE;", "Run-Test/Idle", 12},
        {"RUNTEST IRPAUSE 1 TCK; RUNTEST 2 TCK;", "Pause-IR", 9},
        {"ENDDR DRPAUSE; SDR 8 TDI (A5);", "Pause-DR", 13},
        {"ENDIR IRPAUSE; SIR 18 TDI (0);", "Pause-IR", 24},
        {"TRST ON; TRST OFF;", "Test-Logic-Reset", 0},
        {"TRST Z;", "Test-Logic-Reset", 0},
        {"TRST ABSENT; TRST ABSENT;", "Test-Logic-Reset", 0},
        {"FREQUENCY; FREQUENCY 5E8 HZ;", "Test-Logic-Reset", 0},
        {"", "Test-Logic-Reset", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.svf);
        Session s(DEMO_BOARD);
        const uint64_t before = std::stoull(option(s.handle(), "tck_count"));
        ZelJtag_SvfResult r;
        ASSERT_EQ(ZelJtag_svf_play(s.handle(), writeFile("moves.svf", c.svf).c_str(), nullptr, &r), 0u) << r.message;
        EXPECT_EQ(option(s.handle(), "state"), c.state);
        EXPECT_GE(std::stoull(option(s.handle(), "tck_count")) - before, c.tckAtLeast + 5); // 5: the reset
    }
}

TEST(SvfPlay, AScanFromThePauseOfItsRegisterGoesOnShifting) {
    // Each passes only when the TAP takes SVF's paths: from DRPAUSE (IRPAUSE)
    // a scan of that register goes Exit2 to Shift with no capture, STATE to
    // the Pause the TAP is in goes round through Capture, and a scan of the
    // other register captures as usual.
    const char *const cases[] = {
        "ENDDR DRPAUSE;\nSDR 96 TDI (123456789ABCDEF012345678);\nSDR 96 TDI (0) TDO (123456789ABCDEF012345678);",
        "ENDDR DRPAUSE;\nSDR 96 TDI (123456789ABCDEF012345678);\nSTATE DRPAUSE;\n"
        "SDR 96 TDI (0) TDO (38180A2526F60A2514C40A25);",
        "ENDIR IRPAUSE;\nSIR 18 TDI (2AAAA);\nSIR 18 TDI (3FFFF) TDO (2AAAA);",
        "ENDIR IRPAUSE;\nSIR 18 TDI (0);\nSTATE IRPAUSE;\nSIR 18 TDI (3FFFF) TDO (00411);",
        "ENDIR IRPAUSE;\nSIR 18 TDI (3FFFF);\nSDR 3 TDI (7) TDO (0);",
    };
    for (const char *svf : cases) {
        SCOPED_TRACE(svf);
        ZelJtag_SvfResult r;
        EXPECT_EQ(playText(svf, r), 0u) << r.message;
    }
}

TEST(SvfPlay, MaskIsKeptAcrossAScanWithoutTdo) {
    const std::string text = "SDR 32 TDI (0) TDO (14C40A25) MASK (0000FFFF);\nSDR 32 TDI (0);\nSDR 32 TDI (0) TDO (%s);";
    ZelJtag_SvfResult r;
    EXPECT_EQ(playText(std::string(text).replace(text.find("%s"), 2, "00000A25"), r), 0u) << r.message;
    EXPECT_EQ(r.checkedBits, 32u);
    EXPECT_EQ(playText(std::string(text).replace(text.find("%s"), 2, "00000A24"), r), failureStatus(7));
    EXPECT_EQ(r.line, 3u);
}

TEST(SvfPlay, FrequencySetsTheTargetsSpeed) {
    Session s(DEMO_BOARD);
    ZelJtag_SvfResult r;
    ASSERT_EQ(ZelJtag_svf_play(s.handle(), writeFile("f.svf", "FREQUENCY 2.5E6 HZ;").c_str(), nullptr, &r), 0u);
    EXPECT_EQ(option(s.handle(), "frequency"), "2500");
    ASSERT_EQ(ZelJtag_svf_play(s.handle(), writeFile("f.svf", "FREQUENCY 1E12 HZ;").c_str(), nullptr, &r), 0u);
    EXPECT_EQ(option(s.handle(), "frequency"), "100000");
    const std::string path = writeFile("f.svf", "\nFREQUENCY 500 HZ;");
    EXPECT_EQ(ZelJtag_svf_play(s.handle(), path.c_str(), nullptr, &r), failureStatus(17));
    EXPECT_EQ(std::string(r.message), path + ":2: FREQUENCY 500 HZ is below the cable's lowest, 1 kHz");
}

// Each file, played on a fresh board, fails with `code` and
// "FILE:LINE: reason".
struct FailureCase {
    std::string svf;
    uint32_t line;
    const char *reason;
};
void expectFailures(uint32_t code, std::initializer_list<FailureCase> cases) {
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.svf);
        ZelJtag_SvfResult r;
        EXPECT_EQ(playText(c.svf, r), failureStatus(code));
        EXPECT_EQ(std::string(r.message), scratch("play.svf") + ":" + std::to_string(c.line) + ": " + c.reason);
        EXPECT_EQ(r.line, c.line);
    }
}

TEST(SvfPlay, TdoMismatchNamesLineBitAndValues) {
    expectFailures(7, {
        {"SDR 32 TDI (0) TDO (14C40A24);", 1,
         "TDO mismatch in SDR 32 at bit 0: read 1, expected 0; TDO read 14C40A25, expected 14C40A24, mask FFFFFFFF"},
        // MASK hides the differing bit; the next statement keeps MASK but not TDO.
        {"SDR 32 TDI (0) TDO (14C40A24) MASK (FFFFFFFE);\nSDR 32 TDI (0);\n! one more\nSIR 4 TDI (F)\n TDO (0);", 5,
         "TDO mismatch in SIR 4 at bit 0: read 1, expected 0; TDO read 1, expected 0, mask F"},
        {"SDR 96 TDI (0) TDO (38180A25 26F60A25 14C40A25);\nSDR 96 TDI (0) TDO (\n38180A25\n26F60A35\n14C40A25);", 5,
         "TDO mismatch in SDR 96 at bit 36: read 0, expected 1; bits 32 to 63 read 26F60A25, expected 26F60A35, mask "
         "FFFFFFFF"},
        // The padding's TDO is checked with its scan.
        {"HIR 4 TDI (F) TDO (0);\nSIR 14 TDI (0) TDO (0041) MASK (0);", 2,
         "TDO mismatch in HIR 4 at bit 0: read 1, expected 0; TDO read 1, expected 0, mask F"},
    });
}

TEST(SvfPlay, MalformedFilesFailWithFileLineAndReason) {
    expectFailures(1, {
        {"SDR 8 TDI (00)", 1, "statement SDR not ended by ';'"},
        {"SDR 8 TDI (00;", 1, "';' inside the ( ) opened on line 1"},
        {"\nSDR 8 TDI (00", 2, "'(' not closed before the end of the file"},
        {"SDR 8 TDI 00);", 1, "')' with no '(' before it"},
        {"SDR 8 TDI ((00));", 1, "'(' inside the ( ) opened on line 1"},
        {";", 1, "';' with no statement before it"},
        {"SDR 8 / TDI (00);", 1, "a single '/' (comments start with // or !)"},
        {"JUMP 3;", 1, "unknown statement 'JUMP'"},
        {"PIOMAP (IN A);", 1, "PIOMAP is not supported: a cable drives the JTAG pins alone"},
        {"PIO (HLX);", 1, "PIO is not supported: a cable drives the JTAG pins alone"},
        {"SDR;", 1, "SDR needs a length"},
        {"SDR -8 TDI (0);", 1, "SDR length '-8' is not a bit count of 0 to 2147483647"},
        {"SDR 2147483648 TDI (0);", 1, "SDR length '2147483648' is not a bit count of 0 to 2147483647"},
        {"SDR 8;", 1, "SDR 8 changes the length (from 0) and so needs TDI"},
        {"SDR 8 TDI;", 1, "SDR TDI without its ( value )"},
        {"SDR 8 TDI (00) TDI (00);", 1, "SDR gives TDI twice"},
        {"SDR 8 TDX (00);", 1, "SDR: 'TDX' is not TDI, TDO, MASK or SMASK"},
        {"SDR 8 TDI (0G);", 1, "SDR TDI: 'G' is no hex digit"},
        {"SDR 32 TDI (00x00000);", 1, "SDR TDI: 'X' is no hex digit"},
        {"SDR 8 TDI ();", 1, "SDR TDI ( ) holds no hex digits"},
        {"SDR 8 TDI (100);", 1, "SDR TDI (100) has more than 8 bits"},
        {"SIR 6 TDI (40);", 1, "SIR TDI (40) has more than 6 bits"},
        {"HDR (1) TDI (0);", 1, "HDR: a ( ) value where a word belongs"},
        {"ENDDR DRSHIFT;", 1, "ENDDR: DRSHIFT is not a stable state: RESET, IDLE, DRPAUSE or IRPAUSE"},
        {"ENDIR;", 1, "ENDIR takes one state"},
        {"STATE;", 1, "STATE needs a state"},
        {"STATE IDLE\n DRSELECT;", 2, "STATE: DRSELECT is not a stable state: RESET, IDLE, DRPAUSE or IRPAUSE"},
        {"STATE NOWHERE;", 1, "STATE: 'NOWHERE' is no TAP state"},
        {"STATE IDLE DRPAUSE;", 1, "STATE path: DRPAUSE is not one TCK from IDLE"},
        {"RUNTEST;", 1, "RUNTEST needs a count of TCK or SCK, a time in SEC, or both"},
        {"RUNTEST DRSHIFT 10 TCK;", 1, "RUNTEST: DRSHIFT is not a stable state: RESET, IDLE, DRPAUSE or IRPAUSE"},
        {"RUNTEST 10 TCK MAXIMUM 1 SEC;", 1, "RUNTEST MAXIMUM needs a minimum time before it and 'max SEC'"},
        {"RUNTEST 2 SEC MAXIMUM 1 SEC;", 1, "RUNTEST MAXIMUM 1 SEC is below its minimum"},
        {"RUNTEST 10 TCK ENDSTATE;", 1, "RUNTEST ENDSTATE needs a state"},
        {"RUNTEST 10 TCK SOON;", 1, "RUNTEST: unexpected 'SOON'"},
        {"RUNTEST X TCK;", 1, "RUNTEST count 'X' is not a number of 0 or more"},
        {"RUNTEST 1E30 TCK;", 1, "RUNTEST count '1E30' is too large"},
        {"RUNTEST 1E300 SEC;", 1, "RUNTEST time '1E300' SEC is too long"},
        {"TRST MAYBE;", 1, "TRST mode 'MAYBE' is not ON, OFF, Z or ABSENT"},
        {"TRST ABSENT;\nTRST ON;", 2, "TRST ON after TRST ABSENT"},
        {"TRST ON;\n\nSDR 8 TDI (0);", 3, "TRST (pin 4) holds the TAP in Test-Logic-Reset; set it to 1 first"},
        {"FREQUENCY 1E6;", 1, "FREQUENCY takes 'cycles HZ' or nothing"},
        {"FREQUENCY 0 HZ;", 1, "FREQUENCY must be above 0 HZ"},
        // Bytes that are no printable ASCII are quoted as \xNN: a NUL would
        // cut the message short, a lone byte of UTF-8 make it no text.
        {std::string("SDR 8 TDI (0\0);", 15), 1, "SDR TDI: \\x00 is no hex digit"},
        {std::string("S\0R 8 TDI (00);", 15), 1, "unknown statement 'S\\x00R'"},
        {"SDR 8 TDI (0\a);", 1, "SDR TDI: \\x07 is no hex digit"},
        {"SDR 8 TDI (0\xC3\xA9);", 1, "SDR TDI: \\xA9 is no hex digit"},
        {"SDR 8 TDI (\x01" "FFF);", 1, "SDR TDI (\\x01FFF) has more than 8 bits"},
    });
}

#if defined(__SANITIZE_ADDRESS__)
TEST(SvfPlay, AScanTooLongForMemoryFailsAtItsLine) {
    GTEST_SKIP() << "the sanitizer's allocator ignores the address-space limit";
}
#else
TEST(SvfPlay, AScanTooLongForMemoryFailsAtItsLine) {
    Session s(DEMO_BOARD);
    const std::string path = writeFile("long.svf", "STATE IDLE;\nSDR 2147483647 TDI (0);\n");
    ZelJtag_SvfResult r;
    uint32_t status = 0;
    {
        // The 256 MiB vectors of a 2^31-bit scan cannot be made.
        AddressSpaceCap cap(128u << 20);
        ASSERT_TRUE(cap.capped());
        status = ZelJtag_svf_play(s.handle(), path.c_str(), nullptr, &r);
    }
    EXPECT_EQ(status, failureStatus(5));
    EXPECT_EQ(std::string(r.message), path + ":2: SDR: out of memory for its bits");
    EXPECT_EQ(r.line, 2u);
}
#endif

TEST(SvfPlay, OnlyRegularFilesArePlayed) {
    Session s(DEMO_BOARD);
    ZelJtag_SvfResult r;
    const std::string fifo = scratch("fifo");
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &path : {testing::TempDir(), fifo, std::string("/dev/zero")}) {
        EXPECT_EQ(ZelJtag_svf_play(s.handle(), path.c_str(), nullptr, &r), failureStatus(1)) << path;
        EXPECT_EQ(std::string(r.message), path + ": not a regular file");
    }
    ::unlink(fifo.c_str());
    const std::string missing = scratch("missing.svf");
    EXPECT_EQ(ZelJtag_svf_play(s.handle(), missing.c_str(), nullptr, &r), failureStatus(7));
    EXPECT_EQ(std::string(r.message), missing + ": cannot open: No such file or directory");
    EXPECT_EQ(ZelJtag_svf_play(s.handle(), "", nullptr, &r), failureStatus(1));
    EXPECT_EQ(ZelJtag_svf_play(s.handle(), nullptr, nullptr, nullptr), failureStatus(1));
}

TEST(SvfPlay, RefusedWithoutAnOpenTargetOrWhileLockedByAnother) {
    ZelJtag_SvfResult r;
    const std::string path = writeFile("ok.svf", "STATE IDLE;");
    EXPECT_EQ(ZelJtag_svf_play(9999, path.c_str(), nullptr, &r), failureStatus(2));
    Session none;
    EXPECT_EQ(ZelJtag_svf_play(none.handle(), path.c_str(), nullptr, &r), failureStatus(3));
    Session a(DEMO_BOARD), b(DEMO_BOARD);
    uint32_t locked = 0;
    ASSERT_EQ(ZelJtag_target_lock(a.handle(), 0, &locked), 0u);
    EXPECT_EQ(ZelJtag_svf_play(b.handle(), path.c_str(), nullptr, &r), failureStatus(8));
    EXPECT_EQ(ZelJtag_svf_play(a.handle(), path.c_str(), nullptr, &r), 0u);
}

struct ProgressCall {
    int32_t done, total, kind;
};
std::vector<ProgressCall> progressCalls;
int32_t recordProgress(uint32_t, int32_t done, int32_t total, int32_t kind) {
    progressCalls.push_back({done, total, kind});
    return 0;
}

TEST(SvfPlay, ProgressCountsBytesOfTheFile) {
    // Many short statements, and one that holds a 1.2-Mbit TDI and TDO
    // over 300 KB, as a bitstream's does: its bytes are reported as its
    // bits go out.
    std::string shortOnes, oneLong = "SIR 18 TDI (3FFFF);\nSDR 1200000 TDI (";
    while (shortOnes.size() < 300000) shortOnes += "SDR 32 TDI (00000000) TDO (14C40A25); ! IDCODE of device 0\n";
    for (int i = 0; i < 300000 / 65; ++i) oneLong += "\n" + std::string(64, i % 2 ? '0' : 'F');
    oneLong += ")\n TDO (0) MASK (1);\n";
    const struct {
        const std::string &text;
        uint64_t scans;
    } cases[] = {{shortOnes, shortOnes.size() / 59}, {oneLong, 2}};
    for (const auto &c : cases) {
        const std::string path = writeFile("long.svf", c.text);
        Session s(DEMO_BOARD);
        progressCalls.clear();
        ZelJtag_SvfResult r;
        ASSERT_EQ(ZelJtag_svf_play(s.handle(), path.c_str(), recordProgress, &r), 0u) << r.message;
        const int32_t size = static_cast<int32_t>(c.text.size());
        ASSERT_GE(progressCalls.size(), 2u + c.text.size() / 65536);
        EXPECT_EQ(progressCalls.front().done, 0);
        EXPECT_EQ(progressCalls.back().done, size);
        for (std::size_t i = 0; i < progressCalls.size(); ++i) {
            EXPECT_EQ(progressCalls[i].total, size);
            EXPECT_EQ(progressCalls[i].kind, ZEL_PROGRESS_SVF_PLAY);
            if (i > 0) {
                EXPECT_GT(progressCalls[i].done, progressCalls[i - 1].done);
                EXPECT_LE(progressCalls[i].done - progressCalls[i - 1].done, 65536 + 64);
            }
        }
        EXPECT_EQ(r.scans, c.scans);
    }
}

// Operations of a session recorded golden, on a fresh demo board.
std::string recordGolden(const char *name, bool withTdo) {
    const std::string path = scratch(name);
    const std::string svfOption = "svf=" + path, tdoOption = withTdo ? "svf_tdo=1" : "svf_tdo=0";
    const char *options[] = {svfOption.c_str(), tdoOption.c_str()};
    uint32_t h = 0;
    EXPECT_EQ(ZelJtag_session_create(recordingRouter, 2, options, &h), 0u);
    ZelJtag_TargetInfo info;
    EXPECT_EQ(ZelJtag_target_open(h, "virtual", nullptr, 0, nullptr, &info), 0u) << lastError(h);
    EXPECT_EQ(ZelJtag_tap_autodetectChain(h, 1), 0u);
    unsigned char sample[1] = {0x01}, zeros[16] = {0}, out[16] = {0};
    unsigned char pattern[9] = {0x5A, 0xA5, 0x5A, 0x3C, 0xC3, 0x0F, 0xF0, 0xA5, 0x81};
    EXPECT_EQ(ZelJtag_tap_shiftDeviceIR(h, 1, 0, 1, nullptr, 6, sample, out, nullptr, nullptr), 0u);
    EXPECT_EQ(ZelJtag_tap_shiftDeviceDR(h, 1, 0, 1, nullptr, 72, pattern, out, nullptr, nullptr), 0u);
    EXPECT_EQ(ZelJtag_tap_shiftDeviceDR(h, 1, 0, 6, nullptr, 72, zeros, out, nullptr, nullptr), 0u);
    EXPECT_EQ(ZelJtag_tap_shiftChainDR(h, 1, 6, nullptr, 8, pattern, out, nullptr, nullptr), 0u); // resumes
    EXPECT_EQ(ZelJtag_tap_shiftChainDR(h, 0, 1, nullptr, 74, zeros, out, nullptr, nullptr), 0u); // captures
    EXPECT_EQ(ZelJtag_tap_navigate(h, TLR, 0, 0), 0u);
    EXPECT_EQ(ZelJtag_tap_shiftChainDR(h, 0, 1, nullptr, 96, zeros, out, nullptr, nullptr), 0u);
    EXPECT_EQ(ZelJtag_session_destroy(h), 0u);
    return path;
}

TEST(SvfPlay, GoldenRecordingsReplayAndCatchAChangedBit) {
    const std::string plain = readFile(recordGolden("plain.svf", false));
    const std::string golden = readFile(recordGolden("golden.svf", true));
    // The boundary read-back as the board answered it: checked in the
    // golden recording alone.
    const std::string readBack = "SDR 72 TDI (000000000000000000) TDO (";
    EXPECT_EQ(plain.find(readBack), std::string::npos) << plain;
    const std::size_t at = golden.find(readBack);
    ASSERT_NE(at, std::string::npos) << golden;
    EXPECT_EQ(golden.compare(at + readBack.size() + 18, 29, ") MASK (FFFFFFFFFFFFFFFFFF);\n"), 0) << golden;
    EXPECT_NE(golden.find("SDR 96 TDI (000000000000000000000000) TDO (38180A2526F60A2514C40A25) MASK (F"),
              std::string::npos);
    // From Pause-DR a player goes on shifting, as the resumed scan did: it
    // is checked too; the scan that captured there anew goes round first.
    EXPECT_NE(golden.find("SDR 8 TDI (5A) TDO ("), std::string::npos) << golden;
    EXPECT_NE(golden.find("STATE DRPAUSE;\nSDR 74 TDI ("), std::string::npos) << golden;

    ZelJtag_SvfResult r;
    ASSERT_EQ(playText(golden, r), 0u) << r.message;
    EXPECT_GT(r.checkedBits, 96u + 72);
    // Bit 0 of the read-back changed: the play fails there, at its line.
    std::string changed = golden;
    char &digit = changed[at + readBack.size() + 17];
    const bool was = (std::stoi(std::string(1, digit), nullptr, 16) & 1) != 0;
    digit = "0123456789ABCDEF"[std::stoi(std::string(1, digit), nullptr, 16) ^ 1];
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(golden.begin(), golden.begin() + at, '\n'));
    EXPECT_EQ(playText(changed, r), failureStatus(7));
    EXPECT_EQ(r.line, line);
    const std::string expected = std::string("TDO mismatch in SDR 72 at bit 0: read ") + (was ? "1" : "0") +
                                 ", expected " + (was ? "0" : "1");
    EXPECT_NE(std::string(r.message).find(expected), std::string::npos) << r.message;
}

TEST(SvfPlay, APlayIsRecordedByTheSessionsScanFile) {
    const std::string recorded = scratch("replayed.svf");
    Session s(DEMO_BOARD);
    ASSERT_EQ(ZelJtag_target_setOption(s.handle(), "svf", recorded.c_str()), 0u);
    ZelJtag_SvfResult r;
    ASSERT_EQ(ZelJtag_svf_play(s.handle(), writeFile("chain.svf", CHAIN).c_str(), nullptr, &r), 0u) << r.message;
    ASSERT_EQ(ZelJtag_target_setOption(s.handle(), "svf", ""), 0u);
    // Played back itself, the recording checks the same bits.
    ZelJtag_SvfResult again;
    ASSERT_EQ(playText(readFile(recorded), again), 0u) << again.message;
    EXPECT_EQ(again.checkedBits, r.checkedBits);
    EXPECT_EQ(again.scans, r.scans);
}

} // namespace
