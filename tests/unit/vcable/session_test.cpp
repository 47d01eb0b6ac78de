/* Sessions, the targets on offer, target information, options, raw commands. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Harness.h"
#include "api/State.h"
#include "util/Text.h"
#include "sim/Board.h"

using namespace zeltest;

TEST(Sessions, HandlesCountUpAndAreNeverReused) {
    uint32_t a = 0, b = 0, c = 0;
    ASSERT_EQ(ZelJtag_session_create(nullptr, 0, nullptr, &a), 0u);
    ASSERT_EQ(ZelJtag_session_create(nullptr, 0, nullptr, &b), 0u);
    ASSERT_EQ(ZelJtag_session_destroy(b), 0u);
    const char *svf[] = {"svf=/tmp/run.svf"};
    ASSERT_EQ(ZelJtag_session_create(nullptr, 1, svf, &c), 0u);
    EXPECT_GE(a, 1u);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(c, a + 2);
    EXPECT_EQ(ZelJtag_session_destroy(b), failureStatus(2));
    ZelJtag_session_destroy(a);
    ZelJtag_session_destroy(c);
}

TEST(Sessions, MessagesReachTheRouterAtOnce) {
    Session s;
    messages().clear();
    ASSERT_EQ(ZelJtag_session_sendMessage(s.handle(), 1024, "hello [world] $x"), 0u);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].handle, s.handle());
    EXPECT_EQ(messages()[0].type, 1024);
    EXPECT_EQ(messages()[0].text, "hello [world] $x");
}

TEST(Sessions, TargetsOnOfferWithEscapedXml) {
    Session s;
    uint32_t count = 0, size = 0, number = 9;
    // The kinds this build has, in index order: no more, no fewer.
    const std::vector<std::string> names = {"virtual",
#ifdef ZELJTAG_CABLE_REMOTE_BITBANG
                                            "remote_bitbang",
#endif
#ifdef ZELJTAG_CABLE_XVC
                                            "xvc",
#endif
#ifdef ZELJTAG_CABLE_FTDI
                                            "ftdi",
#endif
    };
    ASSERT_EQ(ZelJtag_session_getTargetCount(s.handle(), &count), 0u);
    ASSERT_EQ(count, names.size());
    for (uint32_t i = 0; i < count; ++i) {
        ASSERT_EQ(ZelJtag_session_getTargetXMLSizeByIndex(s.handle(), i, &size), 0u);
        std::vector<char> xml(size, 'x');
        char name[1024], description[1024];
        ASSERT_EQ(ZelJtag_session_getTargetByIndex(s.handle(), i, xml.data(), size, name, sizeof name, description,
                                                   sizeof description, &number),
                  0u);
        EXPECT_EQ(std::strlen(xml.data()) + 1, size);
        EXPECT_EQ(std::string(name), names[i]);
        EXPECT_EQ(number, 1u);
        const std::string x = xml.data();
        EXPECT_EQ(x.rfind("<target ", 0), 0u);
        EXPECT_EQ(x.substr(x.size() - 2), "/>");
        EXPECT_NE(x.find("name=\"" + names[i] + "\""), std::string::npos);
        // One element: no markup inside the attribute values.
        EXPECT_EQ(x.find('<', 1), std::string::npos) << x;
        EXPECT_EQ(x.find('>'), x.size() - 1) << x;
    }
    EXPECT_EQ(zel::xmlEscape("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&apos;");
}

TEST(Sessions, TargetTextsAreCutToTheRoomGiven) {
    Session s;
    char xml[8], name[4], description[1];
    std::memset(xml, '#', sizeof xml);
    std::memset(name, '#', sizeof name);
    description[0] = '#';
    uint32_t number = 0;
    ASSERT_EQ(ZelJtag_session_getTargetByIndex(s.handle(), 0, xml, 0, name, sizeof name, description, 1, &number), 0u);
    EXPECT_EQ(xml[0], '#');              // capacity 0: nothing written
    EXPECT_EQ(std::string(name), "vir"); // capacity - 1 characters and a NUL
    EXPECT_EQ(description[0], '\0');
    ASSERT_EQ(ZelJtag_session_getTargetByIndex(s.handle(), 0, xml, 5, name, 4, description, 1, &number), 0u);
    EXPECT_EQ(std::string(xml), "<tar");
    EXPECT_EQ(xml[5], '#');
}

TEST(Targets, InformationDescribesCableAndBoard) {
    ZelJtag_TargetInfo info;
    {
        Session s(DEMO_BOARD);
        ASSERT_EQ(ZelJtag_target_getInfo(s.handle(), &info), 0u);
        const std::vector<std::string> texts = {info.text1, info.text2, info.text3, info.text4,  info.text5, info.text6,
                                                info.text7, info.text8, info.text9, info.text10, info.text11};
        const std::vector<std::string> expected = {
            "virtual",
            "libZelJtag virtual cable 1.0",
            "demo board: VB_CTRL4, VB_FPGA6, VB_IO8",
            "3 devices",
            "0: VB_CTRL4 0x14C40A25 IR 4, 1: VB_FPGA6 0x26F60A25 IR 6, 2: VB_IO8 0x38180A25 IR 8",
            "10000 kHz",
            "power on",
            "connected",
            "Run-Test/Idle",
            "unlocked",
            "scan-file output off",
        };
        EXPECT_EQ(texts, expected);
        EXPECT_EQ(info.number, static_cast<int32_t>(s.handle()));
    }
    Session off({"power=off", "frequency=250", "device=none:3"});
    ASSERT_EQ(ZelJtag_target_getInfo(off.handle(), &info), 0u);
    EXPECT_EQ(std::string(info.text3), "board of 1 device from the open options");
    EXPECT_EQ(std::string(info.text4), "0 devices"); // an unpowered chain cannot be read
    EXPECT_EQ(std::string(info.text6), "250 kHz");
    EXPECT_EQ(std::string(info.text7), "power off");
    EXPECT_EQ(std::string(info.text8), "not connected");
    uint32_t connected = 9;
    ASSERT_EQ(ZelJtag_target_isConnected(off.handle(), &connected), 0u);
    EXPECT_EQ(connected, 0u);
}

namespace {
std::vector<int32_t> openReports;
int32_t onOpen(uint32_t, int32_t done, int32_t total, int32_t kind) {
    openReports.insert(openReports.end(), {done, total, kind});
    return 0;
}
} // namespace

TEST(Targets, OpenReportsProgressOfKind1) {
    Session s;
    ZelJtag_TargetInfo info;
    openReports.clear();
    ASSERT_EQ(ZelJtag_target_open(s.handle(), "virtual", onOpen, 0, nullptr, &info), 0u);
    EXPECT_EQ(openReports, (std::vector<int32_t>{0, 1, 1, 1, 1, 1}));
}

TEST(Targets, OptionsReadAndWrite) {
    Session s(DEMO_BOARD);
    const uint32_t h = s.handle();
    char value[8];
    uint32_t length = sizeof value;
    ASSERT_EQ(ZelJtag_target_setOption(h, "frequency", "1"), 0u);
    ASSERT_EQ(ZelJtag_target_getOption(h, "frequency", value, &length), 0u);
    EXPECT_EQ(std::string(value, length), "1");
    length = 4; // too small for "Run-Test/Idle": cut, and the full length reported
    ASSERT_EQ(ZelJtag_target_getOption(h, "state", value, &length), 0u);
    EXPECT_EQ(length, 13u);
    EXPECT_EQ(std::string(value, 4), "Run-");
    ASSERT_EQ(ZelJtag_target_setOption(h, "svf", "out.svf"), 0u);
    length = sizeof value;
    ASSERT_EQ(ZelJtag_target_getOption(h, "svf", value, &length), 0u);
    EXPECT_EQ(std::string(value, length), "out.svf");
    ASSERT_EQ(ZelJtag_target_setOption(h, "svf", ""), 0u);
    std::remove("out.svf"); // wherever the test runs, it leaves nothing behind
}

TEST(Targets, WaitsAdvanceVirtualTimeAtTheTckFrequency) {
    Session s({"frequency=1000"}); // 1 us per TCK
    const uint32_t h = s.handle();
    const zel::sim::Board *board = zel::api::boardOf(h);
    uint64_t t0 = board->timePs();
    ASSERT_EQ(ZelJtag_target_waitTime(h, 3000000000u), 0u); // 50 minutes, at once
    EXPECT_EQ(board->timePs() - t0, 3000000000ull * 1000000ull);
    t0 = board->timePs();
    const uint64_t clocks0 = board->tckCount();
    ASSERT_EQ(ZelJtag_tap_navigate(h, 1, 1000000, 7), 0u); // already in Run-Test/Idle
    EXPECT_EQ(board->tckCount() - clocks0, 1000000u);
    EXPECT_EQ(board->timePs() - t0, (1000000ull + 7) * 1000000ull);
}

TEST(Targets, RawCommands) {
    Session s(DEMO_BOARD);
    const uint32_t h = s.handle();
    unsigned char out[600];
    const unsigned char bytes[] = {0x00, 0x01, 0xFF};
    uint32_t length = sizeof out;
    ASSERT_EQ(ZelJtag_target_sendCommand(h, "echo", bytes, 3, out, &length, nullptr), 0u);
    EXPECT_EQ(std::vector<unsigned char>(out, out + length), std::vector<unsigned char>(bytes, bytes + 3));
    length = sizeof out; // a text comes with length 0
    ASSERT_EQ(ZelJtag_target_sendCommand(h, "echo", reinterpret_cast<const unsigned char *>("ping"), 0, out, &length,
                                         nullptr),
              0u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), length), "ping");
    length = sizeof out;
    ASSERT_EQ(ZelJtag_target_sendCommand(h, "version", nullptr, 0, out, &length, nullptr), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), length), "libZelJtag virtual cable 1.0");
    length = sizeof out;
    ASSERT_EQ(ZelJtag_target_sendCommand(h, "chain", nullptr, 0, out, &length, nullptr), 0u);
    const std::string chain(reinterpret_cast<char *>(out), length);
    EXPECT_NE(chain.find("TDI -> device 2 -> device 1 -> device 0 -> TDO"), std::string::npos) << chain;
    EXPECT_NE(chain.find("device 1: VB_FPGA6, IR 6 bits, IDCODE 0x26F60A25, boundary 72 cells"), std::string::npos);
    messages().clear();
    length = 3; // cut, with a Warning
    ASSERT_EQ(ZelJtag_target_sendCommand(h, "version", nullptr, 0, out, &length, nullptr), 0u);
    EXPECT_EQ(length, 3u);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].type, ZEL_MSG_WARNING);
    EXPECT_EQ(messages()[0].text, "raw command 'version': output cut to 3 of 28 bytes");
}
