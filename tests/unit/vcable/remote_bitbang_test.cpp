// The remote_bitbang target: our client against our server in this process
// over loopback, against fake servers that misbehave, and against no server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Harness.h"
#include "Network.h"
#include "cable/RemoteBitbang.h"

namespace {

using namespace zeltest;
uint32_t openRemote(uint32_t h, const std::vector<std::string> &options) {
    return openNetwork(h, "remote_bitbang", options);
}

TEST(RemoteBitbang, GivesWhatTheInProcessBoardGives) {
    ServedBoard served;
    Session local(DEMO_BOARD);
    Session remote(served.options(), "remote_bitbang");
    const std::vector<std::string> expected = exercise(local);
    EXPECT_EQ(exercise(remote), expected);
    EXPECT_EQ(expected[1], "0x14C40A25 IR 4");
    EXPECT_EQ(expected[6], "boundary before 0");
    EXPECT_EQ(expected[7], "boundary after 11259375"); // 0xABCDEF
}

TEST(RemoteBitbang, OffersAndDescribesTheTarget) {
    ServedBoard served;
    Session s(served.options(), "remote_bitbang");
    uint32_t number = 0, connected = 0;
    char name[64], description[256];
    ASSERT_EQ(ZelJtag_session_getTargetByIndex(s.handle(), 1, nullptr, 0, name, sizeof name, description,
                                               sizeof description, &number),
              0u);
    EXPECT_EQ(number, 1u);
    ASSERT_EQ(ZelJtag_target_isConnected(s.handle(), &connected), 0u);
    EXPECT_EQ(connected, 1u);
    ZelJtag_TargetInfo info;
    ASSERT_EQ(ZelJtag_target_getInfo(s.handle(), &info), 0u);
    EXPECT_STREQ(info.text1, "remote_bitbang");
    EXPECT_EQ(std::string(info.text3), "remote_bitbang server at 127.0.0.1:" + std::to_string(served.port()));
    EXPECT_STREQ(info.text4, "3 devices");
}

// A network target is its host and port: sessions of one server share its
// target (its lock and TAP state; the server, which serves one client at a
// time, sees one connection), another server is another target.
TEST(RemoteBitbang, ATargetIsItsServer) {
    ServedBoard one, two;
    Session a(one.options(), "remote_bitbang");
    Session b(one.options(), "remote_bitbang");
    Session c(two.options(), "remote_bitbang");
    uint32_t value = 0, status = 0;
    ASSERT_EQ(ZelJtag_target_lock(a.handle(), 0, &value), 0u);
    ASSERT_EQ(ZelJtag_target_getLockStatus(b.handle(), &status), 0u);
    EXPECT_EQ(status, 2u) << "the second session of server one has a target of its own";
    ASSERT_EQ(ZelJtag_target_getLockStatus(c.handle(), &status), 0u);
    EXPECT_EQ(status, 0u) << "server two shares server one's target";
    ASSERT_EQ(ZelJtag_target_lock(c.handle(), 0, &value), 0u);
    EXPECT_EQ(value, 1u);
    ASSERT_EQ(ZelJtag_tap_navigate(a.handle(), PAUSE_DR, 0, 0), 0u);
    EXPECT_EQ(option(b.handle(), "state"), "Pause-DR");
    EXPECT_EQ(option(c.handle(), "state"), "Run-Test/Idle");
}

// The fake answers only once it has every read of the shift: a client that
// waited for answers before sending all its reads would time out here.
TEST(RemoteBitbang, SendsAWholeShiftBeforeWaitingForItsAnswers) {
    constexpr std::size_t BITS = 20000;
    FakeServer fake([](int client) {
        std::string answers;
        char buf[4096], before = '0';
        while (answers.size() < BITS) {
            const ssize_t n = recv(client, buf, sizeof buf, 0);
            if (n <= 0) return;
            // Answers each read with the TDI of its cycle, the character before.
            for (ssize_t i = 0; i < n; before = buf[i++])
                if (buf[i] == 'R') answers += before & 1 ? '1' : '0';
        }
        send(client, answers.data(), answers.size(), MSG_NOSIGNAL);
        while (recv(client, buf, sizeof buf, 0) > 0) {
        }
    });
    zel::cable::RemoteBitbang cable("127.0.0.1", fake.port(), 3000);
    std::vector<uint8_t> tdi(BITS / 8), tdo(BITS / 8, 0);
    for (std::size_t i = 0; i < tdi.size(); ++i) tdi[i] = static_cast<uint8_t>(i * 37 + 11);
    cable.shift(tdi.data(), tdo.data(), BITS, true);
    EXPECT_EQ(tdo, tdi);
    EXPECT_LE(cable.stats().reads, 64u) << "answers taken a few at a time";
}

TEST(RemoteBitbang, UnreachableServersAreCode10) {
    struct Case {
        const char *what;
        std::vector<std::string> options;
        const char *message;
    } cases[] = {
        {"refused", {"port=" + std::to_string(closedPort())}, "Connection refused"},
        {"no such host", {"host=no-such-host.invalid", "port=1"}, "cannot resolve remote_bitbang host"},
    };
    for (const Case &c : cases) {
        Session s;
        const auto start = Clock::now();
        EXPECT_EQ(openRemote(s.handle(), c.options), failureStatus(10)) << c.what;
        EXPECT_NE(lastError(s.handle()).find(c.message), std::string::npos) << lastError(s.handle());
        EXPECT_LT(msSince(start), 3000) << c.what;
    }
}

TEST(RemoteBitbang, BadOpenOptionsAreRejectedBeforeConnecting) {
    struct Case {
        std::string option;
        uint32_t code;
        const char *message;
    } cases[] = {
        {"device=0x1:4", 16, "unknown target option 'device=0x1:4': host, port, timeout or frequency"},
        {"port=0", 1, "target option 'port=0': expected a port from 1 to 65535"},
        {"port=65536", 1, "target option 'port=65536': expected a port from 1 to 65535"},
        {"timeout=0", 1, "target option 'timeout=0': expected a timeout from 1 to 600000 ms"},
        {"host=", 1, "target option 'host=': expected host=NAME or address"},
        {"frequency=0", 17, "TCK frequency '0' kHz outside 1 to 100000"},
    };
    for (const Case &c : cases) {
        Session s;
        EXPECT_EQ(openRemote(s.handle(), {c.option}), failureStatus(c.code)) << c.option;
        EXPECT_EQ(lastError(s.handle()), c.message);
    }
}

// A server that takes the connection but never answers: the open fails
// once the timeout has passed, it does not hang.
TEST(RemoteBitbang, ASilentServerIsCode7AfterTheTimeout) {
    FakeServer silent(nullptr);
    Session s;
    const auto start = Clock::now();
    EXPECT_EQ(openRemote(s.handle(), {"port=" + std::to_string(silent.port()), "timeout=300"}), failureStatus(7));
    const long ms = msSince(start);
    EXPECT_GE(ms, 300);
    EXPECT_LT(ms, 3000);
    EXPECT_NE(lastError(s.handle()).find("no answer within 300 ms"), std::string::npos) << lastError(s.handle());
}

// The server drops the connection in the middle of a scan: that scan and
// every later call fail with code 7, and the target reports no connection.
TEST(RemoteBitbang, ALostConnectionIsCode7FromThenOn) {
    ServedBoard served;
    Session s(served.options(), "remote_bitbang");
    served.breakAfter(50000);
    std::vector<uint8_t> in(400000 / 8), out(in.size());
    const auto start = Clock::now();
    EXPECT_EQ(ZelJtag_tap_shiftChainDR(s.handle(), 0, RTI, nullptr, 400000, in.data(), out.data(), nullptr, nullptr),
              failureStatus(7));
    EXPECT_LT(msSince(start), 3000);
    // Closed or reset, as the server's socket had unread requests or not.
    const std::string peer = "remote_bitbang server 127.0.0.1:" + std::to_string(served.port()) + ": ";
    EXPECT_EQ(lastError(s.handle()).rfind(peer, 0), 0u) << lastError(s.handle());
    uint32_t connected = 1;
    EXPECT_EQ(ZelJtag_target_isConnected(s.handle(), &connected), 0u);
    EXPECT_EQ(connected, 0u);
    EXPECT_EQ(ZelJtag_tap_navigate(s.handle(), RTI, 0, 0), failureStatus(7));
    EXPECT_NE(lastError(s.handle()).find(" was lost ("), std::string::npos) << lastError(s.handle());
    EXPECT_NE(lastError(s.handle()).find("): close the target and open it again"), std::string::npos);
}

TEST(RemoteBitbang, WaitsReallyWait) {
    ServedBoard served;
    Session s(served.options(), "remote_bitbang");
    auto start = Clock::now();
    ASSERT_EQ(ZelJtag_tap_navigate(s.handle(), RTI, 10, 150000), 0u);
    EXPECT_GE(msSince(start), 150);
    start = Clock::now();
    ASSERT_EQ(ZelJtag_target_waitTime(s.handle(), 100000), 0u);
    EXPECT_GE(msSince(start), 100);
}

// The board outlives its clients: what one preloads, the next reads back.
TEST(RemoteBitbang, ServesOneClientAfterAnother) {
    ServedBoard served;
    {
        Session first(served.options(), "remote_bitbang");
        first.deviceIr(2, 8, 0x02);
        first.deviceDr(2, 24, 0x5A5A5A);
    }
    {
        // One that leaves in the middle of a scan, without a word and
        // without reading its answers.
        zel::net::Socket rude = zel::net::connectTcp("test server", "127.0.0.1", served.port(), 3000);
        std::string scan = "1515151515" "0404";
        for (int i = 0; i < 5000; ++i) scan += "1R5";
        ASSERT_EQ(send(rude.fd(), scan.data(), scan.size(), MSG_NOSIGNAL), static_cast<ssize_t>(scan.size()));
    }
    Session second(served.options(), "remote_bitbang");
    EXPECT_EQ(second.idcode(1), "0x26F60A25");
    second.deviceIr(2, 8, 0x02);
    EXPECT_EQ(second.deviceDr(2, 24, 0), 0x5A5A5Au);
}

} // namespace
