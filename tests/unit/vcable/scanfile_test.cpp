/* Scan-file output of a session: what it writes for each operation, write
 * failures, and OpenOCD reading what it wrote. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "Harness.h"

using namespace zeltest;

namespace {

// Named by the process: other test runs may share the folder.
std::string scratch(const char *name) { return testing::TempDir() + "/" + std::to_string(getpid()) + "_" + name; }

// A session created with scan-file output to path, the demo board open.
uint32_t recordedSession(const std::string &path, ZelJtag_TargetInfo &info) {
    const std::string option = "svf=" + path;
    const char *options[] = {option.c_str()};
    uint32_t h = 0;
    EXPECT_EQ(ZelJtag_session_create(recordingRouter, 1, options, &h), 0u);
    EXPECT_EQ(ZelJtag_target_open(h, "virtual", nullptr, 0, nullptr, &info), 0u) << lastError(h);
    return h;
}

// A session's operations on the demo board, recorded from set_option svf on.
void operations(uint32_t h) {
    ASSERT_EQ(ZelJtag_file_writeHeader(h, "recorded by the scan-file test\nsecond line"), 0u);
    ASSERT_EQ(ZelJtag_file_startOperation(h, 2), 0u);
    ASSERT_EQ(ZelJtag_tap_navigate(h, TLR, 0, 0), 0u);
    ASSERT_EQ(ZelJtag_tap_navigate(h, RTI, 10, 5), 0u);
    unsigned char idcodeOp[1] = {0x09}, out[4] = {0};
    ASSERT_EQ(ZelJtag_tap_shiftDeviceIR(h, 1, 0, 1, nullptr, 6, idcodeOp, out, nullptr, nullptr), 0u);
    unsigned char zeros[4] = {0}, expected[4] = {0x25, 0x0A, 0xF6, 0x26}, mask[4] = {0xFF, 0xFF, 0xFF, 0x0F};
    ASSERT_EQ(ZelJtag_tap_shiftDeviceDR(h, 1, 0, 6, nullptr, 32, zeros, expected, nullptr, mask), 0u);
    ASSERT_EQ(ZelJtag_tap_shiftChainDR(h, 1, 1, nullptr, 8, zeros, out, nullptr, nullptr), 0u); // resumes from Pause-DR
    ASSERT_EQ(ZelJtag_file_writeComment(h, "pins"), 0u);
    ASSERT_EQ(ZelJtag_target_setPin(h, 4, 0), 0u);
    ASSERT_EQ(ZelJtag_target_setPin(h, 4, 1), 0u);
    ASSERT_EQ(ZelJtag_target_setPin(h, 1, 0), 0u);
    ASSERT_EQ(ZelJtag_target_setOption(h, "frequency", "2500"), 0u);
    ASSERT_EQ(ZelJtag_file_scanEndState(h, 0, PAUSE_IR), 0u);
    ASSERT_EQ(ZelJtag_tap_shiftChainIR(h, 0, PAUSE_IR, nullptr, 18, zeros, out, nullptr, nullptr), 0u);
    ASSERT_EQ(ZelJtag_target_waitTime(h, 1500), 0u);
}

const char *EXPECTED = R"(FREQUENCY 1.0E+07 HZ;
// recorded by the scan-file test
// second line
! operation 1: 2 retries
STATE RESET;
STATE IDLE;
RUNTEST IDLE 10 TCK ENDSTATE IDLE;
RUNTEST IDLE 5.0E-06 SEC ENDSTATE IDLE;
HIR 4 TDI (F);
TIR 8 TDI (FF);
SIR 6 TDI (09);
ENDDR DRPAUSE;
HDR 1 TDI (0);
TDR 1 TDI (0);
SDR 32 TDI (00000000) TDO (26F60A25) MASK (0FFFFFFF);
ENDDR IDLE;
HDR 0;
TDR 0;
SDR 8 TDI (00);
! pins
TRST ON;
TRST OFF;
! pin TMS set to 0: SVF has no statement for it
FREQUENCY 2.5E+06 HZ;
ENDIR IRPAUSE;
HIR 0;
TIR 0;
SIR 18 TDI (00000);
RUNTEST IRPAUSE 1.5E-03 SEC ENDSTATE IRPAUSE;
)";

} // namespace

TEST(ScanFile, EveryOperationIsWrittenAsSvf) {
    const std::string path = scratch("session.svf");
    Session s(DEMO_BOARD);
    const uint32_t h = s.handle();
    uint32_t on = 9;
    ASSERT_EQ(ZelJtag_file_isFileOutput(h, &on), 0u);
    EXPECT_EQ(on, 0u);
    ASSERT_EQ(ZelJtag_file_writeComment(h, "nowhere"), 0u); // output off: nothing, and no failure
    ASSERT_EQ(ZelJtag_target_setOption(h, "svf", path.c_str()), 0u);
    ASSERT_EQ(ZelJtag_file_isFileOutput(h, &on), 0u);
    EXPECT_EQ(on, 1u);
    operations(h);
    ASSERT_EQ(ZelJtag_target_setOption(h, "svf", ""), 0u);
    ASSERT_EQ(ZelJtag_tap_navigate(h, RTI, 0, 0), 0u); // after the stop: not written
    EXPECT_EQ(readFile(path), EXPECTED);
    std::remove(path.c_str());
}

TEST(ScanFile, SessionOptionRecordsTheOpenToo) {
    const std::string path = scratch("open.svf");
    ZelJtag_TargetInfo info;
    const uint32_t h = recordedSession(path, info);
    EXPECT_EQ(std::string(info.text11), "scan-file output to " + path);
    ZelJtag_session_destroy(h);
    const std::string svf = readFile(path);
    // Detection of the demo board, as one would write it by hand: 64 zeros
    // and 64 ones through the IR (the 18 capture bits come back first, and
    // every device ends in BYPASS), 19 zeros and 19 ones through the BYPASS
    // chain (3 bits come back first), 3 zeros to leave every BYPASS at 0,
    // then the IDCODEs after a reset: 97 ones and 97 zeros through the 96
    // IDCODE bits.
    EXPECT_EQ(svf, "FREQUENCY 1.0E+07 HZ;\n"
                   "STATE RESET;\n"
                   "SIR 128 TDI (FFFFFFFFFFFFFFFF0000000000000000);\n"
                   "SDR 38 TDI (3FFFF80000);\n"
                   "SDR 3 TDI (0);\n"
                   "STATE RESET;\n"
                   "SDR 194 TDI (0000000000000000000000001FFFFFFFFFFFFFFFFFFFFFFFF);\n"
                   "STATE RESET;\n"
                   "STATE IDLE;\n");
    std::remove(path.c_str());
}

TEST(ScanFile, WriteFailuresAreCode7) {
    uint32_t h = 0;
    const char *bad[] = {"svf=/nonexistent/dir/x.svf"};
    messages().clear();
    EXPECT_EQ(ZelJtag_session_create(recordingRouter, 1, bad, &h), failureStatus(7));
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].text, "cannot open scan file /nonexistent/dir/x.svf: No such file or directory");

    Session s(DEMO_BOARD);
    EXPECT_EQ(ZelJtag_target_setOption(s.handle(), "svf", "/nonexistent/dir/x.svf"), failureStatus(7));
    ASSERT_EQ(ZelJtag_target_setOption(s.handle(), "svf", "/dev/full"), failureStatus(7)); // FREQUENCY fails
    uint32_t on = 9;
    ASSERT_EQ(ZelJtag_file_isFileOutput(s.handle(), &on), 0u);
    EXPECT_EQ(on, 0u) << "a file that cannot be written does not become the output";
}

TEST(ScanFile, AFailedWriteStopsTheOperationAndTheOutput) {
    // /dev/full opens but takes no write: the open's first statement fails,
    // and the open with it. The output then stops, so that the session is
    // not stuck failing: the next open works, and output can start again.
    const char *full[] = {"svf=/dev/full"};
    uint32_t h = 0;
    ASSERT_EQ(ZelJtag_session_create(recordingRouter, 1, full, &h), 0u);
    ZelJtag_TargetInfo info;
    EXPECT_EQ(ZelJtag_target_open(h, "virtual", nullptr, 0, nullptr, &info), failureStatus(7));
    EXPECT_EQ(lastError(h), "cannot write scan file /dev/full: No space left on device; scan-file output stopped");
    uint32_t on = 1;
    ASSERT_EQ(ZelJtag_file_isFileOutput(h, &on), 0u);
    EXPECT_EQ(on, 0u);
    EXPECT_EQ(ZelJtag_target_open(h, "virtual", nullptr, 0, nullptr, &info), 0u);
    // Starting output on a file that takes no write fails at once, and
    // leaves the target working without output.
    EXPECT_EQ(ZelJtag_target_setOption(h, "svf", "/dev/full"), failureStatus(7));
    EXPECT_EQ(ZelJtag_tap_navigate(h, 0, 0, 0), 0u);
    const std::string path = scratch("again.svf");
    ASSERT_EQ(ZelJtag_target_setOption(h, "svf", path.c_str()), 0u);
    ASSERT_EQ(ZelJtag_file_writeComment(h, "again"), 0u);
    ZelJtag_session_destroy(h);
    EXPECT_EQ(readFile(path), "FREQUENCY 1.0E+07 HZ;\n! again\n");
    std::remove(path.c_str());
}

// OpenOCD reads what the session wrote without a syntax error. Its dummy
// adapter moves no pins, so TDO checks are not judged (-ignore_error).
TEST(ScanFile, OpenOcdReadsTheRecordedFile) {
    if (std::system("command -v openocd >/dev/null 2>&1") != 0) GTEST_SKIP() << "openocd is not installed";
    const std::string path = scratch("replay.svf"), cfg = scratch("replay.cfg"), log = scratch("replay.log");
    {
        ZelJtag_TargetInfo info;
        const uint32_t h = recordedSession(path, info);
        operations(h);
        ZelJtag_session_destroy(h);
    }
    {
        std::ofstream c(cfg);
        c << "gdb_port disabled\ntelnet_port disabled\ntcl_port disabled\n"
             "adapter driver dummy\nadapter speed 1000\ntransport select jtag\n"
             "jtag newtap c tap -irlen 4\njtag newtap f tap -irlen 6\njtag newtap i tap -irlen 8\n"
             "reset_config trst_only\ninit\n"
             "if {[catch {svf -quiet -ignore_error "
          << path << "} err]} { echo \"REPLAY FAILED $err\" } else { echo \"REPLAY OK\" }\nshutdown\n";
    }
    const int rc = std::system(("timeout 60 openocd -f " + cfg + " >" + log + " 2>&1").c_str());
    const std::string out = readFile(log);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("REPLAY OK"), std::string::npos) << out;
    for (const std::string &f : {path, cfg, log}) std::remove(f.c_str());
}
