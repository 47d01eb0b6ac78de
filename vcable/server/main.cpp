/* zeljtag-rbb-server and zeljtag-xvc-server: a virtual board served over
 * OpenOCD's remote_bitbang protocol or the Xilinx Virtual Cable protocol,
 * one program each (ZELJTAG_SERVE_XVC picks the second). */
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "server/Server.h"
#include "server/XvcDecoder.h"
#include "sim/Board.h"
#include "sim/BoardOptions.h"
#include "util/Bitbang.h"
#include "util/Failure.h"
#include "util/Text.h"
#include "util/Xvc.h"

namespace {

struct Program {
    const char *name;
    const char *protocol;
    uint16_t port;
    zel::server::ProtocolFactory speak;
};

#ifdef ZELJTAG_SERVE_XVC
const Program PROGRAM = {"zeljtag-xvc-server", "the Xilinx Virtual Cable protocol 1.0", zel::xvc::DEFAULT_PORT,
                         zel::server::XvcDecoder::make};
#else
const Program PROGRAM = {"zeljtag-rbb-server", "OpenOCD's remote_bitbang protocol", zel::bitbang::DEFAULT_PORT,
                         zel::server::Decoder::make};
#endif

std::string usage() {
    return std::string("Usage: ") + PROGRAM.name +
           " [--host HOST] [--port PORT] [--idle-timeout SECONDS] [--trace PATH] [OPTION...]\n"
           "Serves a virtual JTAG board over " +
           PROGRAM.protocol +
           ", one client after another.\n"
           "  --host HOST             address to listen on (default 127.0.0.1)\n"
           "  --port PORT             TCP port (default " +
           std::to_string(PROGRAM.port) +
           "; 0 picks a free one)\n"
           "  --idle-timeout SECONDS  drop a client that sends nothing for this long, so that the next one\n"
           "                          waiting is served (default " +
           std::to_string(zel::server::DEFAULT_IDLE_TIMEOUT_MS / 1000) +
           "; fractions allowed, as 0.5; 0: never)\n"
           "  --trace PATH            write a waveform trace (VCD) of the board's wires and TAP states\n"
           "                          to PATH, the same as the option trace=PATH\n"
           "OPTIONs build the board as for `target open` of virtual; none gives the demo board:\n"
           "  device=IDCODE:IRLEN[:capture=BITS|hold][:bypass=sticky]  bsdl=PATH  power=off\n"
           "  frequency=KHZ  trace=PATH  trace_limit=MB\n"
           "  nets=PATH  fault=open:DEV.PIN  fault=short:NET1,NET2  fault=stuck0:NET  fault=stuck1:NET\n"
           "Prints \"listening on HOST:PORT\" once it listens; stops on SIGINT or SIGTERM.\n";
}

int stopPipe[2] = {-1, -1};

extern "C" void onSignal(int) {
    const char c = 's';
    [[maybe_unused]] const ssize_t n = write(stopPipe[1], &c, 1);
}

int usageError(const std::string &why) {
    std::cerr << PROGRAM.name << ": " << why << "\n" << usage();
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    std::string host = "127.0.0.1";
    uint16_t port = PROGRAM.port;
    int idleMs = zel::server::DEFAULT_IDLE_TIMEOUT_MS;
    std::vector<const char *> options;
    std::string trace; // "trace=PATH" of --trace
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::cout << usage();
            return 0;
        }
        if (a == "--host" || a == "--port" || a == "--idle-timeout" || a == "--trace") {
            if (i + 1 >= argc) return usageError(a + " needs a value");
            const std::string v = argv[++i];
            uint64_t number = 0;
            if (a == "--host") {
                host = v;
            } else if (a == "--trace") {
                if (!trace.empty()) return usageError("--trace is given twice");
                trace = "trace=" + v;
            } else if (a == "--idle-timeout") {
                if (!zel::server::parseIdleTimeout(v, idleMs))
                    return usageError("idle timeout '" + v +
                                      "' is not a number of seconds from 0 to 86400 with at most 3 decimals");
            } else if (zel::parseDecimal(v, 65535, number)) {
                port = static_cast<uint16_t>(number);
            } else {
                return usageError("port '" + v + "' is not a number from 0 to 65535");
            }
        } else if (a.rfind("--", 0) == 0) {
            return usageError("unknown option '" + a + "'");
        } else {
            options.push_back(argv[i]);
        }
    }
    if (!trace.empty()) options.push_back(trace.c_str());
    zel::sim::BoardConfig config;
    try {
        config = zel::sim::parseBoardOptions(static_cast<int32_t>(options.size()), options.data());
    } catch (...) {
        return usageError(zel::failureOf(std::current_exception()).what());
    }
    try {
        zel::sim::Board board(config.devices, config.powered, config.kHz, config.wiring);
        zel::sim::startTrace(board, config, [](const std::string &warning) {
            std::cerr << PROGRAM.name << ": warning: " << warning << std::endl;
        });
        zel::server::Server server(board, host, port, idleMs, PROGRAM.speak);

        if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) < 0) throw std::runtime_error(std::strerror(errno));
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
        std::signal(SIGPIPE, SIG_IGN);

        std::cout << "listening on " << host << ":" << server.port() << std::endl;
        std::cerr << (config.demo ? "demo board" : "board from the options") << ":\n" << board.describe();
        server.run(stopPipe[0], &std::cerr);
        std::cerr << "stopped after " << server.requests() << " requests, " << server.answers() << " answers"
                  << std::endl;
        return 0;
    } catch (const std::exception &e) {
        std::cerr << PROGRAM.name << ": " << e.what() << "\n";
        return 1;
    }
}
