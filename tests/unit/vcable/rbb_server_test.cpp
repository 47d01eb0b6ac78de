// The server program, run as a process: the port it picks and prints, the
// board its options build, bad arguments, a clean stop on SIGINT and
// SIGTERM, and what a client sees when the server is killed mid-scan.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Harness.h"
#include "cable/RemoteBitbang.h"
#include "util/Socket.h"

extern char **environ;

namespace {

using namespace zeltest;
using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// The server with the given arguments; killed when the test ends, whatever
// happened.
class ServerProcess {
public:
    explicit ServerProcess(const std::vector<std::string> &args, const char *program = ZELJTAG_RBB_SERVER) {
        int out[2], err[2];
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<std::string> words = {program};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, program, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        out_ = zel::net::Socket(out[0]);
        err_ = zel::net::Socket(err[0]);
    }
    ~ServerProcess() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

    // The port from "listening on 127.0.0.1:PORT", 0 when that line does
    // not come within two seconds.
    uint16_t port() {
        std::string line;
        const auto start = Clock::now();
        while (line.find('\n') == std::string::npos && msSince(start) < 2000) {
            pollfd p{out_.fd(), POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char c;
            if (read(out_.fd(), &c, 1) != 1) break;
            line += c;
        }
        const std::string prefix = "listening on 127.0.0.1:";
        if (line.rfind(prefix, 0) != 0) return 0;
        return static_cast<uint16_t>(std::stoul(line.substr(prefix.size())));
    }

    // The exit status once the process ends, within five seconds; -1 when
    // it does not.
    int waitExit() {
        const auto start = Clock::now();
        while (status_ < 0 && msSince(start) < 5000) {
            int s = 0;
            if (waitpid(pid_, &s, WNOHANG) == pid_)
                status_ = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return status_;
    }

    // What it wrote to stderr, once it has ended.
    std::string errors() {
        std::string text;
        char buf[4096];
        ssize_t n;
        while ((n = read(err_.fd(), buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
        return text;
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
    zel::net::Socket out_, err_;
};

std::vector<std::string> to(uint16_t port) { return {"port=" + std::to_string(port), "timeout=2000"}; }

// Both programs: the remote_bitbang server and the XVC server.
TEST(RbbServerProgram, ServesTheBoardItsOptionsBuildOnThePortItPrints) {
    struct Case {
        const char *program, *target;
        std::vector<std::string> options;
        uint32_t devices;
        const char *idcode0;
    } cases[] = {
        {ZELJTAG_RBB_SERVER, "remote_bitbang", {}, 3, "0x14C40A25"},
        {ZELJTAG_RBB_SERVER, "remote_bitbang", {"device=0x10000001:5", "device=none:3"}, 2, "0x10000001"},
        {ZELJTAG_RBB_SERVER, "remote_bitbang", {"power=off"}, 0, nullptr}, // TDO stays low: no chain to detect
#ifdef ZELJTAG_CABLE_XVC // the client; the server is always built
        {ZELJTAG_XVC_SERVER, "xvc", {}, 3, "0x14C40A25"},
        {ZELJTAG_XVC_SERVER, "xvc", {"device=0x0362D093:6"}, 1, "0x0362D093"},
#endif
        {ZELJTAG_RBB_SERVER, "remote_bitbang", {"--idle-timeout", "0"}, 3, "0x14C40A25"}, // never drops a client
#ifdef ZELJTAG_CABLE_XVC // the client; the server is always built
        {ZELJTAG_XVC_SERVER, "xvc", {"--idle-timeout", "0.5"}, 3, "0x14C40A25"},
#endif
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"--port", "0"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ServerProcess server(args, c.program);
        const uint16_t port = server.port();
        ASSERT_NE(port, 0);
        Session s(to(port), c.target);
        EXPECT_EQ(s.deviceCount(), c.devices);
        if (c.idcode0) {
            EXPECT_EQ(s.idcode(0), c.idcode0);
        }
    }
}

TEST(RbbServerProgram, EachProgramSaysWhatItServes) {
    const struct {
        const char *program, *name, *serves;
    } cases[] = {
        {ZELJTAG_RBB_SERVER, "Usage: zeljtag-rbb-server [--host HOST]",
         "Serves a virtual JTAG board over OpenOCD's remote_bitbang protocol"},
        {ZELJTAG_XVC_SERVER, "Usage: zeljtag-xvc-server [--host HOST]",
         "Serves a virtual JTAG board over the Xilinx Virtual Cable protocol 1.0"},
    };
    for (const auto &c : cases) {
        ServerProcess server({"--port", "x"}, c.program);
        EXPECT_EQ(server.waitExit(), 2);
        const std::string errors = server.errors();
        EXPECT_NE(errors.find(c.name), std::string::npos) << errors;
        EXPECT_NE(errors.find(c.serves), std::string::npos) << errors;
        // Every board option the program takes, as the refusal below lists them.
        for (const char *key : {" device=", " bsdl=", " power=", " frequency=", " nets=", " fault=", " trace=",
                                " trace_limit="})
            EXPECT_NE(errors.find(key), std::string::npos) << key << " is not in the help:\n" << errors;
    }
}

TEST(RbbServerProgram, BadArgumentsAreRefused) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *message;
    } cases[] = {
        {{"--port", "x"}, 2, "port 'x' is not a number from 0 to 65535"},
        {{"--port"}, 2, "--port needs a value"},
        {{"--verbose"}, 2, "unknown option '--verbose'"},
        {{"cable=usb"}, 2, "unknown target option 'cable=usb': device, bsdl, power, frequency, nets, fault, trace or trace_limit"},
        {{"device=0x2:4"}, 2, "an IDCODE has bit 0 set"},
        {{"bsdl=/nonexistent.bsd"}, 2, "/nonexistent.bsd"},
        {{"--host", "no-such-host.invalid", "--port", "0"}, 1, "cannot resolve 'no-such-host.invalid'"},
        {{"--idle-timeout"}, 2, "--idle-timeout needs a value"},
        {{"--idle-timeout", "x"}, 2, "idle timeout 'x' is not a number of seconds from 0 to 86400 with at most 3 decimals"},
        {{"--idle-timeout", "-1"}, 2, "idle timeout '-1' is not"},
        {{"--idle-timeout", "0.0005"}, 2, "idle timeout '0.0005' is not"},
        {{"--idle-timeout", "86400.5"}, 2, "idle timeout '86400.5' is not"},
        {{"--idle-timeout", "5."}, 2, "idle timeout '5.' is not"},
        {{"--trace"}, 2, "--trace needs a value"},
        {{"--trace", "/tmp/a.vcd", "--trace", "/tmp/b.vcd"}, 2, "--trace is given twice"},
        {{"--trace", "/tmp/a.vcd", "trace=/tmp/b.vcd"}, 2, "a board has one trace, given already by 'trace=/tmp/b.vcd'"},
        {{"--trace", "/nonexistent/t.vcd"}, 1, "cannot write trace /nonexistent/t.vcd: No such file or directory"},
    };
    for (const Case &c : cases) {
        ServerProcess server(c.args);
        EXPECT_EQ(server.waitExit(), c.status) << c.args[0];
        EXPECT_NE(server.errors().find(c.message), std::string::npos) << c.message;
    }
}

// --trace, on both programs: the board's waveform as the client drives it,
// written out as the server stops; at its limit a warning on stderr, and
// the scans go on.
TEST(RbbServerProgram, TracesTheBoardItServes) {
    const std::string path = testing::TempDir() + "/" + std::to_string(getpid()) + "_server.vcd";
    const struct {
        const char *program, *name, *target;
        bool limited;
    } cases[] = {
        {ZELJTAG_RBB_SERVER, "zeljtag-rbb-server", "remote_bitbang", false},
        {ZELJTAG_RBB_SERVER, "zeljtag-rbb-server", "remote_bitbang", true},
#ifdef ZELJTAG_CABLE_XVC // the client; the server is always built
        {ZELJTAG_XVC_SERVER, "zeljtag-xvc-server", "xvc", false},
        {ZELJTAG_XVC_SERVER, "zeljtag-xvc-server", "xvc", true},
#endif
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.limited ? " with a limit" : ""));
        const bool limited = c.limited;
        std::vector<std::string> args = {"--port", "0", "--trace", path};
        if (limited) args.push_back("trace_limit=1");
        ServerProcess server(args, c.program);
        const uint16_t port = server.port();
        ASSERT_NE(port, 0);
        {
            Session s(to(port), c.target);
            ASSERT_EQ(s.deviceCount(), 3u);
            const uint32_t bits = limited ? 1000000 : 1000;
            std::vector<uint8_t> tdi(bits / 8, 0xA5), tdo(bits / 8);
            ASSERT_EQ(ZelJtag_tap_shiftChainDR(s.handle(), 0, 1, nullptr, bits, tdi.data(), tdo.data(), nullptr,
                                               nullptr),
                      0u)
                << lastError(s.handle());
            EXPECT_EQ(s.ir(18, 0x3FFFF), 0x411u);
        }
        ASSERT_EQ(kill(server.pid(), SIGTERM), 0);
        EXPECT_EQ(server.waitExit(), 0);
        const std::string log = server.errors();
        const std::string warning = std::string(c.name) + ": warning: trace " + path +
                                    " stopped at its limit of 1 MB (trace_limit=1); the scan goes on untraced";
        EXPECT_EQ(log.find(warning) != std::string::npos, limited) << log;
        std::string text;
        {
            std::FILE *f = std::fopen(path.c_str(), "rb");
            ASSERT_NE(f, nullptr);
            char buf[65536];
            std::size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
            std::fclose(f);
        }
        std::remove(path.c_str());
        EXPECT_EQ(text.rfind("$version libZelJtag simulated board $end\n", 0), 0u);
        EXPECT_NE(text.find("$var string 1 + tap2 $end"), std::string::npos);
        if (limited) {
            EXPECT_LE(text.size(), std::size_t(1) << 20);
            EXPECT_NE(text.find("$comment trace stopped at its limit"), std::string::npos);
        } else {
            // Up to the last scan: Update-IR, then Run-Test/Idle.
            const std::size_t update = text.rfind("sUpdate-IR");
            ASSERT_NE(update, std::string::npos);
            EXPECT_NE(text.find("sRun-Test/Idle", update), std::string::npos);
            EXPECT_EQ(text.find("$comment"), std::string::npos);
        }
    }
}

TEST(RbbServerProgram, APortInUseIsRefused) {
    ServerProcess first({"--port", "0"});
    const uint16_t port = first.port();
    ASSERT_NE(port, 0);
    ServerProcess second({"--port", std::to_string(port)});
    EXPECT_EQ(second.waitExit(), 1);
    EXPECT_NE(second.errors().find("cannot listen on 127.0.0.1:" + std::to_string(port)), std::string::npos);
}

// SIGINT and SIGTERM stop the server at once, a client connected or not;
// the client's next call then fails with code 7.
TEST(RbbServerProgram, StopsCleanlyOnSigintAndSigterm) {
    for (int sig : {SIGINT, SIGTERM}) {
        ServerProcess server({"--port", "0"});
        const uint16_t port = server.port();
        ASSERT_NE(port, 0);
        Session s(to(port), "remote_bitbang");
        ASSERT_EQ(kill(server.pid(), sig), 0);
        EXPECT_EQ(server.waitExit(), 0) << sig;
        const std::string log = server.errors();
        EXPECT_NE(log.find("dropped: the server stops"), std::string::npos) << log;
        EXPECT_NE(log.find("stopped after"), std::string::npos) << log;
        EXPECT_EQ(ZelJtag_tap_navigate(s.handle(), RTI, 0, 0), failureStatus(7)) << sig;
    }
}

// A client that forgets its connection holds the board only for the idle
// timeout: then the one waiting is served, and the idle one's next call
// finds the connection closed.
TEST(RbbServerProgram, DropsAnIdleClientForTheNextOne) {
    ServerProcess server({"--port", "0", "--idle-timeout", "0.2"});
    const uint16_t port = server.port();
    ASSERT_NE(port, 0);
    zel::cable::RemoteBitbang idle("127.0.0.1", port, 2000);
    idle.getPin(zel::cable::Pin::Tdo); // served
    Session next(to(port), "remote_bitbang"); // waits its turn within its 2 s timeout
    EXPECT_EQ(next.idcode(0), "0x14C40A25");
    try {
        idle.getPin(zel::cable::Pin::Tdo);
        ADD_FAILURE() << "the idle client was not dropped";
    } catch (const zel::cable::CableError &e) {
        EXPECT_NE(std::string(e.what()).find("the server closed the connection"), std::string::npos) << e.what();
    }
    ASSERT_EQ(kill(server.pid(), SIGTERM), 0);
    EXPECT_EQ(server.waitExit(), 0);
    const std::string log = server.errors();
    EXPECT_NE(log.find("dropped: idle for 0.2 s"), std::string::npos) << log;
}

// Clients that come while one is served wait in the listen queue, their
// connections made at once, and each is served in turn.
TEST(RbbServerProgram, ClientsWaitTheirTurnInTheListenQueue) {
    ServerProcess server({"--port", "0", "--idle-timeout", "0.3"});
    const uint16_t port = server.port();
    ASSERT_NE(port, 0);
    zel::cable::RemoteBitbang served("127.0.0.1", port, 2000);
    served.getPin(zel::cable::Pin::Tdo);
    std::vector<zel::net::Socket> waiting;
    for (int i = 0; i < 16; ++i) {
        try {
            // Far less than the second a dropped connection request takes
            // to be tried again.
            waiting.push_back(zel::net::connectTcp("test client", "127.0.0.1", port, 250));
        } catch (const std::exception &e) {
            ADD_FAILURE() << "client " << i << ": " << e.what();
            break;
        }
        // One TDO read, then done.
        ASSERT_EQ(send(waiting.back().fd(), "RQ", 2, MSG_NOSIGNAL), 2);
    }
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        pollfd p{waiting[i].fd(), POLLIN, 0};
        char answer = 0;
        ASSERT_EQ(poll(&p, 1, 3000), 1) << "client " << i << " not served";
        EXPECT_EQ(recv(waiting[i].fd(), &answer, 1, 0), 1);
        EXPECT_TRUE(answer == '0' || answer == '1') << answer;
    }
}

TEST(RbbServerProgram, KilledMidScanIsCode7WithinTheTimeout) {
    ServerProcess server({"--port", "0"});
    const uint16_t port = server.port();
    ASSERT_NE(port, 0);
    Session s(to(port), "remote_bitbang");
    // Long enough to take seconds: the kill lands in its middle.
    constexpr uint32_t BITS = 200000000;
    std::vector<uint8_t> in(BITS / 8), out(BITS / 8);
    std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(server.pid(), SIGKILL);
    });
    const auto start = Clock::now();
    const uint32_t status =
        ZelJtag_tap_shiftChainDR(s.handle(), 0, RTI, nullptr, BITS, in.data(), out.data(), nullptr, nullptr);
    const long ms = msSince(start);
    killer.join();
    EXPECT_EQ(status, failureStatus(7));
    EXPECT_LT(ms, 3000);
    EXPECT_NE(lastError(s.handle()).find("remote_bitbang server 127.0.0.1:" + std::to_string(port)), std::string::npos)
        << lastError(s.handle());
    EXPECT_EQ(server.waitExit(), 128 + SIGKILL);
}

} // namespace
