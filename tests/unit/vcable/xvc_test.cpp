// The xvc target: our client against our XVC server in this process over
// loopback, against fake servers that misbehave or hold back their replies,
// and against no server; the server's side of the protocol.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>

#include "Harness.h"
#include "Network.h"
#include "cable/Xvc.h"
#include "server/XvcDecoder.h"
#include "util/Socket.h"
#include "util/Xvc.h"

namespace {

using namespace zeltest;
using zel::server::XvcDecoder;

uint32_t openXvc(uint32_t h, const std::vector<std::string> &options) { return openNetwork(h, "xvc", options); }

using zel::net::recvAll;

void sendText(int fd, const std::string &text) { send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

// Takes "getinfo:" and answers it with `info`.
bool greet(int client, const std::string &info) {
    char word[8];
    if (!recvAll(client, word, sizeof word) || std::string(word, 8) != "getinfo:") return false;
    sendText(client, info);
    return true;
}

// One shift: command: its TDI vector, empty when none came whole.
std::string takeShift(int client, uint32_t &bits) {
    char head[10];
    if (!recvAll(client, head, sizeof head) || std::string(head, 6) != "shift:") return "";
    bits = zel::xvc::getU32(head + 6);
    std::string vectors(2 * ((bits + 7) / 8), '\0');
    if (!recvAll(client, vectors.data(), vectors.size())) return "";
    return vectors.substr(vectors.size() / 2);
}

TEST(Xvc, GivesWhatTheInProcessBoardGives) {
    ServedBoard served(XvcDecoder::make);
    Session local(DEMO_BOARD);
    Session remote(served.options(), "xvc");
    const std::vector<std::string> expected = exercise(local, false);
    EXPECT_EQ(exercise(remote, false), expected);
    EXPECT_EQ(expected[1], "0x14C40A25 IR 4");
}

// The fake replies only once every command of the scan is in: a client
// that waited for a reply before sending the next command would time out.
// With vectors of 64 bytes, 4000 bits are ceil(4000 / 512) = 8 commands.
TEST(Xvc, AScanIsAsFewCommandsAsTheVectorsAllowSentBeforeAnyReply) {
    constexpr uint32_t BITS = 4000;
    FakeServer fake([](int client) {
        if (!greet(client, "xvcServer_v1.0:64\n")) return;
        std::string replies;
        for (int k = 0; k < 8; ++k) {
            uint32_t bits = 0;
            const std::string tdi = takeShift(client, bits);
            if (tdi.empty()) return;
            replies += tdi; // TDO gives back TDI
        }
        sendText(client, replies);
        char c;
        while (recv(client, &c, 1, 0) > 0) {
        }
    });
    zel::cable::Xvc cable("127.0.0.1", fake.port(), 3000);
    EXPECT_EQ(cable.vectorBytes(), 64u);
    std::vector<uint8_t> tdi(BITS / 8), tdo(BITS / 8, 0);
    for (std::size_t i = 0; i < tdi.size(); ++i) tdi[i] = static_cast<uint8_t>(i * 37 + 11);
    cable.shift(tdi.data(), tdo.data(), BITS, true);
    cable.flush();
    EXPECT_EQ(tdo, tdi);
    EXPECT_EQ(cable.stats().shifts, 8u);
}

// A server may take vectors of up to 2^31 bytes; the client sends at most a
// mebibyte a vector, so that it never holds gigabytes for one.
TEST(Xvc, VectorsStayWithinAMebibyte) {
    FakeServer fake([](int client) {
        if (!greet(client, "xvcServer_v1.0:2147483648\n")) return;
        char c;
        while (recv(client, &c, 1, 0) > 0) {
        }
    });
    zel::cable::Xvc cable("127.0.0.1", fake.port(), 3000);
    EXPECT_EQ(cable.vectorBytes(), 1u << 20);
}

TEST(Xvc, ServersThatCannotBeUsedFailTheOpenSayingWhy) {
    FakeServer babbler([](int client) {
        if (greet(client, "hello\x01\n")) recv(client, nullptr, 0, 0);
    });
    FakeServer quitter([](int client) {
        if (!greet(client, "xvcServer_v1.0:2048\n")) return;
        uint32_t bits = 0;
        takeShift(client, bits);
        sendText(client, std::string(1, '\xFF')); // one byte of a longer reply, then gone
    });
    FakeServer silent(nullptr);
    const struct {
        const char *what;
        std::vector<std::string> options;
        uint32_t code;
        const char *message;
    } cases[] = {
        {"refused", {"port=" + std::to_string(closedPort())}, 10, "cannot connect to XVC server 127.0.0.1:"},
        {"unresolved", {"host=no-such-host.invalid"}, 10, "cannot resolve XVC host 'no-such-host.invalid'"},
        {"not XVC", {"port=" + std::to_string(babbler.port())}, 7,
         "answered getinfo: with 'hello\\x01\\x0A', not xvcServer_v1.0:N"},
        {"short reply", {"port=" + std::to_string(quitter.port())}, 7, "closed the connection after 1 of the"},
        {"silent", {"port=" + std::to_string(silent.port()), "timeout=300"}, 7, "no getinfo: reply within 300 ms"},
    };
    for (const auto &c : cases) {
        Session s;
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(openXvc(s.handle(), c.options), failureStatus(c.code)) << c.what;
        EXPECT_NE(lastError(s.handle()).find(c.message), std::string::npos) << c.what << ": " << lastError(s.handle());
        EXPECT_LT(msSince(start), 3000) << c.what;
    }
}

TEST(Xvc, TheFrequencyGoesToTheServer) {
    ServedBoard served(XvcDecoder::make);
    Session s(served.options("frequency=2000"), "xvc");
    EXPECT_EQ(option(s.handle(), "frequency"), "2000");
    ASSERT_EQ(ZelJtag_target_setOption(s.handle(), "frequency", "4000"), 0u);
    ASSERT_EQ(ZelJtag_tap_navigate(s.handle(), RTI, 1000, 0), 0u);
    served.stop();
    // 500 ns a cycle through detection at 2 MHz, then 250 ns at 4 MHz.
    const uint64_t cycles = served.board().tckCount();
    EXPECT_EQ(served.board().timePs(), (cycles - 1000) * 500000 + 1000 * 250000);
}

// An unknown command or an oversize vector ends that client's turn, with a
// line in the log; the server goes on serving the next client.
TEST(XvcServer, DropsAClientThatBreaksTheProtocolAndServesOn) {
    ServedBoard served(XvcDecoder::make);
    const struct {
        std::string request;
        const char *logged;
    } cases[] = {
        {"getinfo:bogus:", "dropped: unknown command 'bogus:'"},
        {std::string("shift:\x08\x00\x04\x00", 10), "dropped: a shift of 262152 bits, over the 32768 bytes"},
    };
    for (const auto &c : cases) {
        zel::net::Socket rude = zel::net::connectTcp("XVC", "127.0.0.1", served.port(), 3000);
        sendText(rude.fd(), c.request);
        pollfd p{rude.fd(), POLLIN, 0};
        std::string got;
        char buf[256];
        // Whatever came before, then the end of the connection.
        for (ssize_t n = 1; n > 0 && poll(&p, 1, 3000) > 0;) {
            n = recv(rude.fd(), buf, sizeof buf, 0);
            if (n > 0) got.append(buf, static_cast<std::size_t>(n));
            if (n < 0 && errno == EAGAIN) n = 1;
        }
        EXPECT_EQ(recv(rude.fd(), buf, sizeof buf, 0), 0) << c.logged << ": the connection is still open";
    }
    Session s(served.options(), "xvc");
    EXPECT_EQ(s.idcode(2), "0x38180A25");
    const std::string log = served.log();
    for (const auto &c : cases) EXPECT_NE(log.find(c.logged), std::string::npos) << log;
}

// A client's batches may cut commands anywhere: fed whole, a byte at a
// time, or cut in two at each place, the server does and answers the same.
TEST(XvcServer, CommandsCutAnywhereActTheSame) {
    std::string stream = "getinfo:settck:";
    zel::xvc::putU32(stream, 0); // no period: the fastest, 100 MHz
    stream += "settck:";
    zel::xvc::putU32(stream, 250); // 4 MHz
    // Test-Logic-Reset, Run-Test/Idle, to Shift-DR, 96 bits of IDCODEs out.
    stream += "shift:";
    zel::xvc::putU32(stream, 5 + 1 + 3 + 96);
    std::vector<uint8_t> tms(14, 0), tdi(14, 0);
    for (int i = 0; i < 5; ++i) zel::jtag::setBit(tms.data(), i, true);
    zel::jtag::setBit(tms.data(), 6, true); // Select-DR-Scan
    stream.append(reinterpret_cast<const char *>(tms.data()), tms.size());
    stream.append(reinterpret_cast<const char *>(tdi.data()), tdi.size());
    stream += "shift:";
    zel::xvc::putU32(stream, 0);

    zel::sim::Board wholeBoard(zel::sim::demoBoard(), true, 10000), cutBoard(zel::sim::demoBoard(), true, 10000);
    XvcDecoder whole(wholeBoard), cut(cutBoard);
    std::string wholeAnswers, cutAnswers;
    ASSERT_TRUE(whole.feed(stream, wholeAnswers));
    for (char c : stream) ASSERT_TRUE(cut.feed(std::string_view(&c, 1), cutAnswers));
    EXPECT_EQ(cutAnswers, wholeAnswers);
    EXPECT_EQ(wholeBoard.timePs(), cutBoard.timePs());
    for (std::size_t at = 1; at < stream.size(); ++at) {
        zel::sim::Board board(zel::sim::demoBoard(), true, 10000);
        XvcDecoder twice(board);
        std::string answers;
        ASSERT_TRUE(twice.feed(std::string_view(stream).substr(0, at), answers));
        ASSERT_TRUE(twice.feed(std::string_view(stream).substr(at), answers));
        EXPECT_EQ(answers, wholeAnswers) << "cut at " << at;
    }

    std::string expected = "xvcServer_v1.0:32768\n";
    zel::xvc::putU32(expected, 10);
    zel::xvc::putU32(expected, 250);
    ASSERT_EQ(wholeAnswers.substr(0, expected.size()), expected);
    // The TDO of the shift: 9 bits before Shift-DR, then device 0's IDCODE first.
    const std::string tdo = wholeAnswers.substr(expected.size());
    ASSERT_EQ(tdo.size(), 14u);
    std::vector<uint8_t> ids(12, 0);
    zel::jtag::copyBits(ids.data(), 0, reinterpret_cast<const uint8_t *>(tdo.data()), 9, 96);
    uint32_t first = 0;
    std::memcpy(&first, ids.data(), 4);
    EXPECT_EQ(first, 0x14C40A25u);
}

} // namespace
