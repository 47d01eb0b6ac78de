/* The board, detection and the session's device database together: BSDL
 * devices on the board, and IR lengths the database knows. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "Harness.h"
#include "api/State.h"

using namespace zeltest;

namespace {

const std::string FIXTURES = ZELTCL_SOURCE_DIR "/tests/data/bsdl/";

struct Lookup {
    std::string name;
    int32_t irLength = 0;
    std::string bypass;
};

uint32_t lookup(uint32_t h, const char *idcode, Lookup &out) {
    char name[128], bypass[33];
    const uint32_t status = ZelJtag_db_lookupDevice(h, idcode, name, sizeof name, &out.irLength, bypass, sizeof bypass);
    if (status == 0) {
        out.name = name;
        out.bypass = bypass;
    }
    return status;
}

} // namespace

TEST(Integration, TheDatabaseHoldsTheDemoBoardFromTheStart) {
    Session s;
    const struct {
        const char *idcode;
        const char *name;
        int32_t irLength;
        const char *bypass;
    } demo[] = {{"0x14C40A25", "VB_CTRL4", 4, "1111"},
                {"0x26f60a25", "VB_FPGA6", 6, "111111"},
                {"00111000000110000000101000100101", "VB_IO8", 8, "11111111"}};
    for (const auto &d : demo) {
        Lookup l;
        ASSERT_EQ(lookup(s.handle(), d.idcode, l), 0u) << d.idcode << ": " << lastError(s.handle());
        EXPECT_EQ(l.name, d.name);
        EXPECT_EQ(l.irLength, d.irLength);
        EXPECT_EQ(l.bypass, d.bypass);
    }
    Lookup l;
    EXPECT_EQ(lookup(s.handle(), "0x12345679", l), failureStatus(1));
    EXPECT_EQ(lastError(s.handle()), "unknown IDCODE 0x12345679: no device in the database matches");
}

TEST(Integration, BsdlDevicesOfTheBoardJoinTheOpeningSessionsDatabase) {
    // Device 0 captures 0101010101 and device 1 00001: first out 1010101010
    // 10000, which splits into 2+13, 4+11, ... as well as 10+5. Only the
    // database can tell, and the open's BSDL files fill it.
    const std::vector<std::string> board = {"bsdl=" + FIXTURES + "tst_ir10.bsd", "bsdl=" + FIXTURES + "tst_ir5.bsd"};
    Session s;
    messages().clear();
    ASSERT_EQ(s.open(board), 0u) << lastError(s.handle());
    EXPECT_TRUE(messages().empty()) << messages().front().text;
    ASSERT_EQ(s.deviceCount(), 2u);
    EXPECT_EQ(s.irLength(0), 10u);
    EXPECT_EQ(s.irLength(1), 5u);
    Lookup l;
    ASSERT_EQ(lookup(s.handle(), "0x0300AA25", l), 0u) << lastError(s.handle());
    EXPECT_EQ(l.name, "TST_IR10");
    EXPECT_EQ(l.irLength, 10);
    EXPECT_EQ(l.bypass, "1111111111");
    ASSERT_EQ(ZelJtag_tap_setDeviceCount(s.handle(), 0), 0u);
    EXPECT_EQ(ZelJtag_tap_autodetectChain(s.handle(), 0), failureStatus(7)); // the chain alone cannot tell
    ASSERT_EQ(ZelJtag_tap_autodetectChain(s.handle(), 1), 0u) << lastError(s.handle());
    ZelJtag_TargetInfo info;
    ASSERT_EQ(ZelJtag_target_getInfo(s.handle(), &info), 0u);
    EXPECT_EQ(std::string(info.text5), "0: TST_IR10 0x0300AA25 IR 10, 1: TST_IR5 0x23005A25 IR 5");
    // The detected chain drives device shifts: IDCODE into device 1.
    EXPECT_EQ(s.deviceIr(1, 5, 0b00011 /* TST_IR5's IDCODE opcode */), 1u);
    EXPECT_EQ(s.deviceDr(1, 32, 0), 0x23005A25u);

    // A session joining the board without its options learns nothing; one
    // joining with them learns them too.
    Session bare, same;
    ASSERT_EQ(bare.open({}), 0u);
    EXPECT_EQ(lookup(bare.handle(), "0x23005A25", l), failureStatus(1));
    EXPECT_EQ(ZelJtag_tap_autodetectChain(bare.handle(), 1), failureStatus(7));
    ASSERT_EQ(same.open(board), 0u);
    ASSERT_EQ(lookup(same.handle(), "0x23005A25", l), 0u) << lastError(same.handle());
    EXPECT_EQ(l.name, "TST_IR5");
}

TEST(Integration, DeviceDataNamesADetectedDevice) {
    Session s({"device=0x0BADC0DF:7", "device=none:3"});
    const char data[] = "# mine\n0x0BADC0DF 7 1111110 MY PART\n";
    ASSERT_EQ(ZelJtag_db_addDeviceData(s.handle(), "mine.txt", reinterpret_cast<const unsigned char *>(data),
                                       sizeof data - 1),
              0u)
        << lastError(s.handle());
    ASSERT_EQ(ZelJtag_tap_autodetectChain(s.handle(), 1), 0u);
    char bypass[33];
    ASSERT_EQ(ZelJtag_tap_getBypassCmd(s.handle(), 0, bypass, sizeof bypass), 0u);
    EXPECT_EQ(std::string(bypass), "1111110"); // from the database, not all ones
    ZelJtag_TargetInfo info;
    ASSERT_EQ(ZelJtag_target_getInfo(s.handle(), &info), 0u);
    EXPECT_EQ(std::string(info.text5), "0: MY PART 0x0BADC0DF IR 7, 1: no IDCODE IR 3");
    // A malformed line adds nothing and names itself.
    const char bad[] = "0x0BADC0DF 7 1111110 OTHER\nnot a line\n";
    EXPECT_EQ(
        ZelJtag_db_addDeviceData(s.handle(), "bad.txt", reinterpret_cast<const unsigned char *>(bad), sizeof bad - 1),
        failureStatus(1));
    EXPECT_EQ(lastError(s.handle()).rfind("bad.txt:2: ", 0), 0u) << lastError(s.handle());
}

TEST(Integration, BsdlOptionFailures) {
    const std::string junk = testing::TempDir() + "/" + std::to_string(getpid()) + "_junk.bsd";
    std::FILE *f = std::fopen(junk.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("entity X is\n  generic (PHYSICAL_PIN_MAP : string := \"P\");\n  nonsense\n", f);
    std::fclose(f);
    Session s;
    EXPECT_EQ(s.open({"bsdl=/nonexistent/part.bsd"}), failureStatus(7));
    EXPECT_NE(lastError(s.handle()).find("/nonexistent/part.bsd"), std::string::npos) << lastError(s.handle());
    EXPECT_EQ(s.open({"bsdl=" + junk}), failureStatus(1));
    EXPECT_EQ(lastError(s.handle()).rfind(junk + ":", 0), 0u) << lastError(s.handle());
    std::remove(junk.c_str());
}

TEST(Integration, BsdlFilesAreReadWithoutTheLibrarysLock) {
    // While another thread holds the library's lock, a call that reads a
    // file opens it all the same, and only then waits for the lock.
    const std::string path = FIXTURES + "tst_ir5.bsd";
    const int events = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (events < 0) GTEST_SKIP() << "inotify, which shows when the file is opened, is not available here";
    ASSERT_GE(inotify_add_watch(events, path.c_str(), IN_OPEN), 0);
    const struct {
        const char *name;
        std::function<uint32_t(Session &)> call;
    } calls[] = {
        {"parse_bsdl_file",
         [&](Session &s) {
             char entity[128], idcode[33], bypass[33];
             int32_t irLength = 0;
             return ZelJtag_db_parseBSDLFile(s.handle(), path.c_str(), entity, sizeof entity, &irLength, idcode,
                                             sizeof idcode, bypass, sizeof bypass);
         }},
        {"target open", [&](Session &s) { return s.open({"bsdl=" + path}); }},
    };
    auto drain = [&] {
        char buffer[4096];
        while (read(events, buffer, sizeof buffer) > 0) {
        }
    };
    for (const auto &c : calls) {
        Session s;
        uint32_t status = 1;
        drain();
        std::unique_lock<zel::api::ApiMutex> held(zel::api::apiMutex());
        std::thread caller([&] { status = c.call(s); });
        pollfd p{events, POLLIN, 0};
        const bool opened = poll(&p, 1, 5000) == 1; // bounded: a call that waits for the lock first never opens it
        held.unlock();
        caller.join();
        EXPECT_TRUE(opened) << c.name << " did not open the file while the lock was held";
        EXPECT_EQ(status, 0u) << c.name << ": " << lastError(s.handle());
    }
    close(events);
}
