// The fixtures of Network.h.
#include "Network.h"

#include <netinet/in.h>
#include <sys/socket.h>

namespace zeltest {

FakeServer::FakeServer(std::function<void(int client)> serve) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd_, 4), 0);
    socklen_t length = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &length);
    port_ = ntohs(a.sin_port);
    if (serve)
        thread_ = std::thread([this, serve] {
            for (;;) {
                const int client = accept(fd_, nullptr, nullptr);
                if (client < 0) return;
                serve(client);
                close(client);
            }
        });
}

FakeServer::~FakeServer() {
    shutdown(fd_, SHUT_RDWR); // frees an accept that never got a client
    if (thread_.joinable()) thread_.join();
    close(fd_);
}

uint16_t closedPort() {
    FakeServer gone(nullptr);
    return gone.port();
}

uint32_t openNetwork(uint32_t h, const char *kind, const std::vector<std::string> &options) {
    std::vector<const char *> texts;
    for (const std::string &o : options) texts.push_back(o.c_str());
    ZelJtag_TargetInfo info;
    return ZelJtag_target_open(h, kind, nullptr, static_cast<int32_t>(texts.size()), texts.data(), &info);
}

std::string option(uint32_t h, const char *key) {
    char value[64] = {0};
    uint32_t length = sizeof value;
    EXPECT_EQ(ZelJtag_target_getOption(h, key, value, &length), 0u) << lastError(h);
    return value;
}

// The same calls on any target, with what each gave.
std::vector<std::string> exercise(Session &s, bool tdoPin) {
    const uint32_t h = s.handle();
    std::vector<std::string> r;
    auto note = [&r](const std::string &what, uint64_t v) { r.push_back(what + " " + std::to_string(v)); };
    note("devices", s.deviceCount());
    for (uint32_t k = 0; k < 3; ++k) r.push_back(s.idcode(k) + " IR " + std::to_string(s.irLength(k)));
    note("IR capture", s.ir(18, 0x3FFFF));
    note("bypass", s.dr(8, 0xA5));
    // SAMPLE/PRELOAD on device 2, its 24 boundary cells preloaded and read back.
    s.deviceIr(2, 8, 0x02);
    note("boundary before", s.deviceDr(2, 24, 0xABCDEF));
    note("boundary after", s.deviceDr(2, 24, 0x123456));
    note("into Pause-DR", s.dr(20, 0xFFFFF, PAUSE_DR));
    r.push_back(s.state());
    note("resumed", s.dr(20, 0x0F0F0, RTI, 1));
    uint32_t tdo = 9;
    EXPECT_EQ(ZelJtag_tap_navigate(h, SHIFT_DR, 0, 0), 0u);
    if (tdoPin) {
        EXPECT_EQ(ZelJtag_target_getPin(h, 3, &tdo), 0u);
        note("TDO in Shift-DR", tdo);
    }
    EXPECT_EQ(ZelJtag_target_setPin(h, 1, 1), 0u);  // TMS 1
    EXPECT_EQ(ZelJtag_target_pulsePin(h, 0, 6), 0u); // six TCK cycles: Test-Logic-Reset
    r.push_back(s.state());
    EXPECT_EQ(ZelJtag_tap_navigate(h, SHIFT_DR, 0, 0), 0u);
    EXPECT_EQ(ZelJtag_target_setPin(h, 4, 0), 0u); // TRST asserted: Test-Logic-Reset
    EXPECT_EQ(ZelJtag_target_setPin(h, 4, 1), 0u);
    note("IDCODE after TRST", s.dr(32, 0));
    EXPECT_EQ(ZelJtag_tap_navigate(h, RTI, 1000, 0), 0u);
    r.push_back(option(h, "tck_count"));
    std::vector<uint8_t> in = bitsOf(0, 32), out = bitsOf(0x12345678, 32), mask = bitsOf(0xFFFFFFFF, 32);
    ZelJtag_tap_navigate(h, TLR, 0, 0);
    const uint32_t status =
        ZelJtag_tap_shiftDeviceDR(h, 1, 0, RTI, nullptr, 32, in.data(), out.data(), nullptr, mask.data());
    r.push_back("mismatch " + std::to_string(codeOf(status)) + " " + lastError(h));
    return r;
}

} // namespace zeltest
