// The remote_bitbang target: our client against our server in this process
// over loopback, against fake servers that misbehave, and against no server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Harness.h"
#include "Network.h"
#include "cable/RemoteBitbang.h"
#include "util/Bits.h"
#include "server/Decoder.h"
#include "server/Server.h"

namespace {

using namespace zeltest;
void sendAll(int fd, const std::string &bytes) { (void)zel::net::sendAll(fd, bytes.data(), bytes.size()); }

// The demo board behind our decoder, for one client after another. The
// first client is lied to: it gets the greeting on connecting, each batch
// of answers as `tamper` changes it, and what sendUnasked() gives between
// its calls. Later clients get the truth.
class HostileServer {
public:
    using Tamper = std::function<void(std::string &answers, int batch)>;
    HostileServer(std::string greeting, Tamper tamper)
        : greeting_(std::move(greeting)), tamper_(std::move(tamper)), fake_([this](int client) { serve(client); }) {}
    uint16_t port() const { return fake_.port(); }

    /* Sends bytes to the first client while it is between calls; returns
     * once they have arrived. */
    void sendUnasked(const std::string &bytes) {
        std::unique_lock<std::mutex> lock(mutex_);
        unasked_ = bytes;
        EXPECT_TRUE(sent_.wait_for(lock, std::chrono::seconds(2), [this] { return unasked_.empty(); }));
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // through loopback
    }

private:
    void serve(int client) {
        const bool hostile = clients_++ == 0;
        zel::sim::Board board(zel::sim::demoBoard(), true, 10000);
        zel::server::Decoder decoder(board);
        if (hostile) sendAll(client, greeting_);
        std::vector<char> in(1 << 16);
        std::string answers;
        for (int batch = 0;;) {
            if (hostile) {
                const std::lock_guard<std::mutex> lock(mutex_);
                sendAll(client, unasked_);
                unasked_.clear();
                sent_.notify_all();
            }
            pollfd p{client, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            const ssize_t n = recv(client, in.data(), in.size(), 0);
            if (n <= 0) return;
            answers.clear();
            const bool more = decoder.feed(std::string_view(in.data(), static_cast<std::size_t>(n)), answers);
            if (hostile && tamper_ && !answers.empty()) tamper_(answers, batch++);
            sendAll(client, answers);
            if (!more) return;
        }
    }

    const std::string greeting_;
    const Tamper tamper_;
    int clients_ = 0;
    std::mutex mutex_;
    std::condition_variable sent_;
    std::string unasked_;
    FakeServer fake_; // last: its thread uses the members above
};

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
    // The eight input cells read their pins: 1, pulled up or undriven, but
    // PA(6) (cell 20) on BUS2, which is pulled down.
    EXPECT_EQ(expected[6], "boundary before 8538404"); // 0x824924
    EXPECT_EQ(expected[7], "boundary after 11259375"); // 0xABCDEF
}

// Longer than the client queues before it starts sending: the answers come
// while the requests still go out, and each lands on its own bit.
TEST(RemoteBitbang, ALongShiftComesBackBitForBit) {
    constexpr uint32_t BITS = 2000000;
    ServedBoard served;
    Session local(DEMO_BOARD);
    Session remote(served.options(), "remote_bitbang");
    std::vector<uint8_t> in(BITS / 8);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 131 + i / 7);
    std::vector<std::vector<uint8_t>> out;
    for (Session *s : {&local, &remote}) {
        std::vector<uint8_t> tdo(in.size());
        EXPECT_EQ(ZelJtag_tap_shiftChainDR(s->handle(), 0, RTI, nullptr, BITS, in.data(), tdo.data(), nullptr, nullptr),
                  0u)
            << lastError(s->handle());
        out.push_back(tdo);
    }
    EXPECT_TRUE(out[0] == out[1]);
    EXPECT_EQ(valueOf(out[0], 32), 0x14C40A25u); // the IDCODEs first, then what went in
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

// A remote target's lock wait really waits; meanwhile the holder, on
// another thread, can let go, and the wait ends with the lock.
TEST(RemoteBitbang, ALockWaitEndsWhenTheHolderUnlocksMeanwhile) {
    ServedBoard one;
    Session a(one.options(), "remote_bitbang");
    Session b(one.options(), "remote_bitbang");
    uint32_t value = 0, status = 1, got = 0;
    ASSERT_EQ(ZelJtag_target_lock(a.handle(), 0, &value), 0u);
    const auto start = Clock::now();
    std::thread waiter([&] { status = ZelJtag_target_lock(b.handle(), 5000, &got); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ZelJtag_target_unlock(a.handle()), 0u);
    waiter.join();
    EXPECT_EQ(status, 0u) << lastError(b.handle());
    EXPECT_EQ(got, 1u);
    EXPECT_LT(msSince(start), 2500) << "the wait ran its whole course";
}

// The server is what it resolves to, not how an open spells it: each of
// these joins the target of the first open at once (the server serves one
// client at a time, so a second connection would wait out its timeout).
// Client settings that differ are refused, as board options are.
TEST(RemoteBitbang, OneServerByAnyOfItsNamesIsOneTarget) {
    ServedBoard one;
    const std::string port = "port=" + std::to_string(one.port());
    struct Case {
        const char *what;
        std::vector<std::string> options;
        uint32_t status;
    } cases[] = {
        // Not "localhost": a minimal root may have no /etc/hosts.
        {"by another spelling", {"host=127.1", port}, 0},
        {"options in another order", {"timeout=3000", port, "host=127.0.0.1"}, 0},
        {"the port with a leading zero", {"host=127.0.0.1", "port=0" + std::to_string(one.port())}, 0},
        {"host and port alone", {"host=127.0.0.1", port}, 0},
        {"another timeout", {"host=127.1", port, "timeout=999"}, failureStatus(1)},
    };
    Session a(one.options(), "remote_bitbang");
    uint32_t value = 0, status = 0;
    ASSERT_EQ(ZelJtag_target_lock(a.handle(), 0, &value), 0u);
    for (const Case &c : cases) {
        Session b;
        const auto start = Clock::now();
        EXPECT_EQ(openRemote(b.handle(), c.options), c.status) << c.what << ": " << lastError(b.handle());
        EXPECT_LT(msSince(start), 1000) << c.what;
        if (c.status != 0) continue;
        ASSERT_EQ(ZelJtag_target_getLockStatus(b.handle(), &status), 0u);
        EXPECT_EQ(status, 2u) << c.what << ": a target of its own";
    }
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

// A shift sends eight cycles a byte from a table: the characters, and the
// TDO that comes back, are those of the same cycles sent by clock().
TEST(RemoteBitbang, AShiftSendsWhatClockSendsForTheSameCycles) {
    // Records what it is sent, up to 'Q', answering each read with the TDI
    // of its cycle (the character before it).
    struct Recorder {
        std::string stream;
        bool done = false;
        std::mutex m;
        std::condition_variable cv;
        std::string wait() {
            std::unique_lock<std::mutex> lock(m);
            cv.wait_for(lock, std::chrono::seconds(10), [this] { return done; });
            return stream;
        }
        FakeServer server{[this](int client) {
            char buf[4096], before = '0';
            std::string got;
            for (bool quit = false; !quit;) {
                const ssize_t n = recv(client, buf, sizeof buf, 0);
                if (n <= 0) break;
                std::string answers;
                for (ssize_t i = 0; i < n; before = buf[i++]) {
                    if (buf[i] == 'R') answers += before & 1 ? '1' : '0';
                    quit = quit || buf[i] == 'Q';
                }
                got.append(buf, static_cast<std::size_t>(n));
                sendAll(client, answers);
            }
            std::lock_guard<std::mutex> lock(m);
            stream = got;
            done = true;
            cv.notify_all();
        }};
    };
    for (std::size_t bits : {1u, 7u, 8u, 9u, 64u, 1001u, 100003u})
        for (bool readTdo : {false, true})
            for (bool lastTms : {false, true}) {
                SCOPED_TRACE(std::to_string(bits) + (readTdo ? " bits read" : " bits") + (lastTms ? ", TMS 1" : ""));
                std::vector<uint8_t> tdi((bits + 7) / 8), tms(tdi.size(), 0);
                for (std::size_t i = 0; i < tdi.size(); ++i) tdi[i] = static_cast<uint8_t>(i * 29 + 3);
                if (bits % 8) tdi.back() &= static_cast<uint8_t>((1u << (bits % 8)) - 1u); // no bits past the shift
                zel::jtag::setBit(tms.data(), bits - 1, lastTms);
                Recorder byShift, byClock;
                std::vector<uint8_t> tdoShift(tdi.size(), 0), tdoClock(tdi.size(), 0);
                {
                    zel::cable::RemoteBitbang shifted("127.0.0.1", byShift.server.port(), 3000);
                    shifted.shift(tdi.data(), readTdo ? tdoShift.data() : nullptr, bits, lastTms);
                    shifted.close();
                    zel::cable::RemoteBitbang clocked("127.0.0.1", byClock.server.port(), 3000);
                    clocked.clock(tms.data(), tdi.data(), readTdo ? tdoClock.data() : nullptr, bits);
                    clocked.close();
                }
                const std::string shiftStream = byShift.wait(), clockStream = byClock.wait();
                EXPECT_GT(shiftStream.size(), (readTdo ? 3 : 2) * bits);
                EXPECT_EQ(shiftStream.size(), clockStream.size());
                EXPECT_TRUE(shiftStream == clockStream);
                EXPECT_EQ(tdoShift, tdoClock);
                if (readTdo) {
                    EXPECT_EQ(tdoShift, tdi);
                }
            }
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
        {"frequency=abc", 1, "TCK frequency 'abc': expected a whole number of kHz, 1 to 100000"},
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

// Every byte the client did not ask for, and every answer that is not '0'
// or '1', would shift the TDO bits of every later read: the call that sees
// it fails with code 7 and says what came, the connection is closed, and the
// target opens again.
TEST(RemoteBitbang, BytesNotAskedForAreAProtocolError) {
    struct Case {
        const char *what;
        std::string greeting;
        HostileServer::Tamper tamper;
        std::string unasked; // sent once the open is done
        const char *message;
    } cases[] = {
        {"an answer not 0 or 1", "", [](std::string &a, int) { a[a.size() / 2] = 'X'; }, "",
         "protocol error: the server answered \"X\" where '0' or '1' was due"},
        {"a NUL for an answer", "", [](std::string &a, int) { a[0] = '\0'; }, "", "answered \"\\x00\" where"},
        {"one answer too many", "", [](std::string &a, int batch) { a += batch == 0 ? "1" : ""; }, "",
         "\" when no answer was due"},
        // Answered "h" or sent "hello\x0a", as the greeting comes after the
        // first read went out or before.
        {"a greeting", "hello\n", nullptr, "", "\"h"},
        {"a byte between calls", "", nullptr, "1", "protocol error: the server sent \"1\" when no answer was due"},
    };
    for (const Case &c : cases) {
        HostileServer server(c.greeting, c.tamper);
        Session s;
        const uint32_t h = s.handle();
        const std::vector<std::string> options = {"port=" + std::to_string(server.port()), "timeout=2000"};
        uint32_t status = openRemote(h, options);
        if (!c.unasked.empty()) {
            ASSERT_EQ(status, 0u) << lastError(h);
            server.sendUnasked(c.unasked);
            status = ZelJtag_tap_navigate(h, RTI, 0, 0);
            uint32_t connected = 1;
            EXPECT_EQ(ZelJtag_target_isConnected(h, &connected), 0u);
            EXPECT_EQ(connected, 0u) << c.what;
            EXPECT_EQ(ZelJtag_target_close(h), 0u);
        }
        EXPECT_EQ(status, failureStatus(7)) << c.what;
        const std::string peer =
            "remote_bitbang server 127.0.0.1:" + std::to_string(server.port()) + ": protocol error: the server ";
        EXPECT_EQ(lastError(h).rfind(peer, 0), 0u) << lastError(h);
        EXPECT_NE(lastError(h).find(c.message), std::string::npos) << c.what << ": " << lastError(h);
        // The server takes its next client only once the first has gone.
        ASSERT_EQ(openRemote(h, options), 0u) << c.what << ": " << lastError(h);
        EXPECT_EQ(s.idcode(0), "0x14C40A25");
    }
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
    // What the first client preloaded, in all but the input cells (0x924924),
    // which read their pins (all 1 but PA(6), pulled down).
    EXPECT_EQ(second.deviceDr(2, 24, 0), (0x5A5A5Au & ~0x924924u) | 0x824924u);
}

} // namespace
