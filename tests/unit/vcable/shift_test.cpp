/* Shifts: masks and retries, progress reports, long shifts, re-entry. */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "Harness.h"
#include "api/State.h"

using namespace zeltest;

namespace {

struct Report {
    uint32_t handle;
    int32_t done, total, kind;
};
std::vector<Report> reports;
int32_t recordProgress(uint32_t handle, int32_t done, int32_t total, int32_t kind) {
    reports.push_back({handle, done, total, kind});
    return 0;
}

} // namespace

TEST(Shift, TdoMaskComparesOnlyTheMaskedBits) {
    Session s(DEMO_BOARD);
    const uint32_t h = s.handle();
    s.navigate(TLR);
    // 0x14C40A25 expected, but with bit 3 wrong where the mask is 0.
    unsigned char in[4] = {0}, tdo[4] = {0x2D, 0x0A, 0xC4, 0x14}, mask[4] = {0xF7, 0xFF, 0xFF, 0xFF};
    unsigned char tdiMask[4] = {0};
    EXPECT_EQ(ZelJtag_tap_shiftChainDR(h, 0, 1, nullptr, 32, in, tdo, tdiMask, mask), 0u) << lastError(h);
    EXPECT_EQ(tdo[0], 0x25);
}

TEST(Shift, ARetrySeesWhatTheFailedAttemptUpdated) {
    // The boundary register's output and control cells capture what the
    // last scan updated into them: the first attempt reads 0 and updates the
    // pattern, a retry reads it. The mask leaves out the input cells
    // (0xF809), which read their pins.
    for (uint32_t retries : {0u, 1u}) {
        Session s(DEMO_BOARD);
        const uint32_t h = s.handle();
        ASSERT_EQ(ZelJtag_file_startOperation(h, retries), 0u);
        s.deviceIr(0, 4, 0b0001); // SAMPLE/PRELOAD
        unsigned char in[2] = {0x5A, 0xC3}, tdo[2] = {0x5A, 0xC3}, mask[2] = {0xF6, 0x07};
        const uint32_t status = ZelJtag_tap_shiftDeviceDR(h, 0, 0, 1, nullptr, 16, in, tdo, nullptr, mask);
        EXPECT_EQ(status, retries ? 0u : failureStatus(7)) << lastError(h);
    }
}

TEST(Shift, ProgressAtStartEveryStepAndEnd) {
    Session s(DEMO_BOARD);
    const uint32_t h = s.handle();
    const uint32_t bits = 3 * 65536 + 100;
    std::vector<unsigned char> in((bits + 7) / 8, 0xA5), out(in.size(), 0);
    reports.clear();
    ASSERT_EQ(ZelJtag_tap_shiftChainDR(h, 0, 1, recordProgress, bits, in.data(), out.data(), nullptr, nullptr), 0u);
    ASSERT_EQ(reports.size(), 5u);
    const int32_t done[] = {0, 65536, 131072, 196608, static_cast<int32_t>(bits)};
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].handle, h);
        EXPECT_EQ(reports[i].done, done[i]);
        EXPECT_EQ(reports[i].total, static_cast<int32_t>(bits));
        EXPECT_EQ(reports[i].kind, 4);
    }
    // A device shift: the two BYPASS bits before the device put its bits
    // off the byte grid; the reports still come at most 65536 bits apart.
    reports.clear();
    ASSERT_EQ(ZelJtag_tap_shiftDeviceDR(h, 2, 0, 1, recordProgress, bits, in.data(), out.data(), nullptr, nullptr), 0u);
    ASSERT_GE(reports.size(), 5u);
    EXPECT_EQ(reports.front().done, 0);
    EXPECT_EQ(reports.back().done, static_cast<int32_t>(bits + 2));
    for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_LE(reports[i].done - reports[i - 1].done, 65536);
    reports.clear();
    ASSERT_EQ(ZelJtag_tap_shiftDeviceIR(h, 2, 0, 1, recordProgress, 8, in.data(), out.data(), nullptr, nullptr), 0u);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].kind, 3);
    EXPECT_EQ(reports[1].done, 18); // the whole scan: 4 + 6 bypass bits around the device's 8
}

TEST(Shift, LongShiftsPassDataThroughUnchanged) {
    Session s(DEMO_BOARD);
    const uint32_t h = s.handle();
    s.ir(18, 0x3FFFF); // BYPASS: three bits of delay
    std::mt19937 rng(99);
    const uint32_t bits = 1000003;
    std::vector<unsigned char> in((bits + 7) / 8), out(in.size(), 0);
    for (auto &b : in) b = static_cast<unsigned char>(rng());
    ASSERT_EQ(ZelJtag_tap_shiftChainDR(h, 0, 1, nullptr, bits, in.data(), out.data(), nullptr, nullptr), 0u);
    for (uint32_t i = 0; i < bits; ++i) {
        const bool got = (out[i / 8] >> (i % 8)) & 1u;
        const bool want = i < 3 ? false : ((in[(i - 3) / 8] >> ((i - 3) % 8)) & 1u);
        ASSERT_EQ(got, want) << "bit " << i;
    }
}

TEST(Shift, ZeroBitsMoveTheTapAndWriteNothing) {
    Session s(DEMO_BOARD);
    EXPECT_EQ(ZelJtag_tap_shiftChainIR(s.handle(), 0, PAUSE_IR, nullptr, 0, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(s.state(), "Pause-IR");
}

namespace {
uint32_t reentered = 0;
int32_t shiftAgain(uint32_t handle, int32_t, int32_t, int32_t) {
    unsigned char b[1] = {0};
    reentered = ZelJtag_tap_shiftChainDR(handle, 0, 1, nullptr, 8, b, b, nullptr, nullptr);
    return 0;
}
} // namespace

TEST(Shift, AProgressCallbackCannotDriveTheBoardMidShift) {
    Session s(DEMO_BOARD);
    unsigned char in[4] = {0}, out[4] = {0};
    reentered = 0;
    EXPECT_EQ(ZelJtag_tap_shiftChainDR(s.handle(), 0, 1, shiftAgain, 32, in, out, nullptr, nullptr), 0u);
    EXPECT_EQ(reentered, failureStatus(8));
    EXPECT_EQ(lastError(s.handle()), "target 'virtual' is busy with a call of session " + std::to_string(s.handle()) +
                                         " that is still running (called again from a callback)");
    EXPECT_EQ(out[0], 0x25); // the outer shift was not disturbed
}

namespace {
uint32_t midShift = 0;
int32_t destroyOwnSession(uint32_t handle, int32_t done, int32_t, int32_t) {
    if (done == 0) midShift = ZelJtag_session_destroy(handle);
    return 0;
}
int32_t stopScanFile(uint32_t handle, int32_t done, int32_t, int32_t) {
    if (done == 0) midShift = ZelJtag_target_setOption(handle, "svf", "");
    return 0;
}
} // namespace

TEST(Shift, CallbacksCannotPullTheBoardOrTheScanFileAway) {
    // The session goes away mid-shift: the shift still ends on its board.
    uint32_t h = 0;
    ASSERT_EQ(ZelJtag_session_create(nullptr, 0, nullptr, &h), 0u);
    ZelJtag_TargetInfo info;
    ASSERT_EQ(ZelJtag_target_open(h, "virtual", nullptr, 0, nullptr, &info), 0u);
    unsigned char in[4] = {0}, out[4] = {0};
    EXPECT_EQ(ZelJtag_tap_shiftChainDR(h, 0, 1, destroyOwnSession, 32, in, out, nullptr, nullptr), 0u);
    EXPECT_EQ(midShift, 0u);
    EXPECT_EQ(out[0], 0x25);
    EXPECT_EQ(ZelJtag_target_close(h), failureStatus(2));

    // The scan-file output the shift is recorded to cannot stop mid-shift.
    const std::string path = testing::TempDir() + "/" + std::to_string(getpid()) + "_midshift.svf";
    Session s(DEMO_BOARD);
    ASSERT_EQ(ZelJtag_target_setOption(s.handle(), "svf", path.c_str()), 0u);
    ASSERT_EQ(ZelJtag_target_setWaitTimeAndRetries(s.handle(), 1, 1), 0u);
    unsigned char mask[4] = {0xFF, 0xFF, 0xFF, 0xFF}, expected[4] = {0};
    EXPECT_EQ(ZelJtag_tap_shiftChainDR(s.handle(), 0, 1, stopScanFile, 32, in, expected, nullptr, mask),
              failureStatus(7)); // the retry and its wait ran with the file still there
    EXPECT_EQ(midShift, failureStatus(8));
    std::remove(path.c_str());
}

// A shift with no progress function holds no references and marks nothing
// busy: the same scans with and without one give the same TDO, statuses,
// TAP states and scan file, masks, retries and failures included.
TEST(Shift, WithoutProgressTheSameScansGiveTheSameResults) {
    auto run = [](ZelJtag_ProgressFn progress, bool svf) {
        const std::string path = testing::TempDir() + "/" + std::to_string(getpid()) + "_quiet.svf";
        std::remove(path.c_str());
        std::vector<std::string> seen;
        Session s(DEMO_BOARD);
        const uint32_t h = s.handle();
        if (svf) {
            EXPECT_EQ(ZelJtag_target_setOption(h, "svf", path.c_str()), 0u);
        }
        auto note = [&](uint32_t status, const std::vector<uint8_t> &tdo) {
            std::string text = std::to_string(status) + " " + s.state() + " ";
            for (uint8_t b : tdo) text += std::to_string(b) + ",";
            seen.push_back(text);
        };
        std::vector<uint8_t> tdi(200001 / 8 + 1);
        for (std::size_t i = 0; i < tdi.size(); ++i) tdi[i] = static_cast<uint8_t>(i * 61 + 5);
        std::vector<uint8_t> tdo(tdi.size());
        note(ZelJtag_tap_shiftChainDR(h, 0, RTI, progress, 96, tdi.data(), tdo.data(), nullptr, nullptr), tdo);
        note(ZelJtag_tap_shiftChainIR(h, 0, PAUSE_IR, progress, 18, tdi.data(), tdo.data(), nullptr, nullptr), tdo);
        note(ZelJtag_tap_shiftChainIR(h, 1, RTI, progress, 18, tdi.data(), tdo.data(), tdi.data(), nullptr), tdo);
        note(ZelJtag_tap_shiftChainDR(h, 1, RTI, progress, 8, tdi.data(), tdo.data(), nullptr, nullptr), tdo); // not in Pause
        note(ZelJtag_tap_shiftChainDR(h, 0, PAUSE_DR, progress, 200001, tdi.data(), tdo.data(), nullptr, nullptr), tdo);
        note(ZelJtag_tap_shiftChainDR(h, 1, RTI, progress, 77, tdi.data(), tdo.data(), nullptr, nullptr), tdo);
        EXPECT_EQ(ZelJtag_file_startOperation(h, 2), 0u);
        s.deviceIr(0, 4, 0b0001); // SAMPLE/PRELOAD: a retry reads what the first attempt updated
        const std::vector<uint8_t> mask = {0xF6, 0x07};
        for (const std::vector<uint8_t> &expected : {std::vector<uint8_t>{0x5A, 0xC3}, {0x00, 0x00}}) {
            std::vector<uint8_t> got = expected;
            note(ZelJtag_tap_shiftDeviceDR(h, 0, 0, RTI, progress, 16, tdi.data(), got.data(), nullptr, mask.data()),
                 got);
        }
        note(ZelJtag_tap_shiftDeviceDR(h, 1, 0, 1, progress, 5, tdi.data(), tdo.data(), nullptr, nullptr), tdo);
        note(ZelJtag_tap_shiftDeviceDR(h, 7, 0, 1, progress, 5, tdi.data(), tdo.data(), nullptr, nullptr), tdo);
        char tck[32] = "";
        uint32_t length = sizeof tck;
        EXPECT_EQ(ZelJtag_target_getOption(h, "tck_count", tck, &length), 0u);
        seen.push_back(std::string("tck ") + tck);
        if (svf) {
            EXPECT_EQ(ZelJtag_target_setOption(h, "svf", ""), 0u);
            std::FILE *f = std::fopen(path.c_str(), "rb");
            std::string text;
            for (int c; f && (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
            if (f) std::fclose(f);
            std::remove(path.c_str());
            EXPECT_NE(text.find("SDR 200001"), std::string::npos);
            seen.push_back(text);
        }
        return seen;
    };
    for (bool svf : {false, true}) {
        SCOPED_TRACE(svf ? "scan file on" : "scan file off");
        reports.clear();
        const std::vector<std::string> withProgress = run(recordProgress, svf);
        EXPECT_FALSE(reports.empty());
        reports.clear();
        EXPECT_EQ(run(nullptr, svf), withProgress);
        EXPECT_TRUE(reports.empty());
    }
}

// The quiet shift remembers the session it found last: once that session is
// destroyed its handle is unknown again, not a pointer to freed memory.
TEST(Shift, TheSessionAShiftRemembersIsForgottenWhenDestroyed) {
    uint8_t tdi[4] = {1, 2, 3, 4}, tdo[4] = {0};
    uint32_t gone = 0;
    {
        Session s(DEMO_BOARD);
        gone = s.handle();
        ASSERT_EQ(ZelJtag_tap_shiftChainDR(gone, 0, RTI, nullptr, 32, tdi, tdo, nullptr, nullptr), 0u);
    }
    EXPECT_EQ(ZelJtag_tap_shiftChainDR(gone, 0, RTI, nullptr, 32, tdi, tdo, nullptr, nullptr), failureStatus(2));
    Session next(DEMO_BOARD);
    EXPECT_EQ(ZelJtag_tap_shiftChainDR(next.handle(), 0, RTI, nullptr, 32, tdi, tdo, nullptr, nullptr), 0u);
    EXPECT_EQ(ZelJtag_tap_shiftChainDR(gone, 0, RTI, nullptr, 32, tdi, tdo, nullptr, nullptr), failureStatus(2));
}

// The cable's warnings at the end of a shift without progress may reach a
// router that destroys the session: the call ends safely, the handle is
// unknown from then on.
uint32_t destroyedByRouter = 0;
void destroyingRouter(uint32_t handle, int32_t type, const char *) {
    if (type == ZEL_MSG_WARNING && ZelJtag_session_destroy(handle) == 0) destroyedByRouter = handle;
}

TEST(Shift, ARouterMayDestroyTheSessionOverAWarningAtTheEnd) {
    const std::string path = testing::TempDir() + "/" + std::to_string(getpid()) + "_warned.vcd";
    uint32_t h = 0;
    ASSERT_EQ(ZelJtag_session_create(destroyingRouter, 0, nullptr, &h), 0u);
    const std::string trace = "trace=" + path, limit = "trace_limit=1";
    const char *options[] = {trace.c_str(), limit.c_str()};
    ZelJtag_TargetInfo info;
    ASSERT_EQ(ZelJtag_target_open(h, "virtual", nullptr, 2, options, &info), 0u);
    std::vector<uint8_t> tdi(100000 / 8, 0x5A), tdo(tdi.size());
    destroyedByRouter = 0;
    for (int i = 0; i < 3 && !destroyedByRouter; ++i)
        EXPECT_EQ(ZelJtag_tap_shiftChainDR(h, 0, RTI, nullptr, 100000, tdi.data(), tdo.data(), nullptr, nullptr), 0u);
    EXPECT_EQ(destroyedByRouter, h);
    EXPECT_EQ(ZelJtag_tap_shiftChainDR(h, 0, RTI, nullptr, 8, tdi.data(), tdo.data(), nullptr, nullptr),
              failureStatus(2));
    std::remove(path.c_str());
}
