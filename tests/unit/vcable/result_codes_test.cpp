/* Every result code under its condition, each with its Error message. */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Harness.h"
#include "api/State.h"
#include "sim/Board.h"

using namespace zeltest;

namespace {

struct CodeCase {
    const char *what;
    std::optional<std::vector<std::string>> board; // none: no target open
    std::function<uint32_t(uint32_t)> call;
    uint32_t code;
    const char *message; // the Error message sent to the router
};

uint32_t irLength(uint32_t h, uint32_t device) {
    uint32_t n = 0;
    return ZelJtag_tap_getIRLength(h, device, &n);
}

uint32_t shiftDr(uint32_t h, uint32_t mode, uint32_t exit, uint32_t bits = 8) {
    unsigned char in[8] = {0}, out[8] = {0};
    return ZelJtag_tap_shiftChainDR(h, mode, exit, nullptr, bits, in, out, nullptr, nullptr);
}

uint32_t open(uint32_t h, const char *name, std::vector<const char *> options) {
    ZelJtag_TargetInfo info;
    return ZelJtag_target_open(h, name, nullptr, static_cast<int32_t>(options.size()), options.data(), &info);
}

uint32_t getOption(uint32_t h, const char *key) {
    char value[16];
    uint32_t length = sizeof value;
    return ZelJtag_target_getOption(h, key, value, &length);
}

uint32_t command(uint32_t h, const char *cmd) {
    unsigned char out[16];
    uint32_t length = sizeof out;
    return ZelJtag_target_sendCommand(h, cmd, nullptr, 0, out, &length, nullptr);
}

// The cable kinds this build lists.
constexpr int KINDS = 1
#ifdef ZELJTAG_CABLE_REMOTE_BITBANG
                      + 1
#endif
#ifdef ZELJTAG_CABLE_XVC
                      + 1
#endif
#ifdef ZELJTAG_CABLE_FTDI
                      + 1
#endif
    ;

const std::string INDEX_OUT_OF_RANGE = "target index " + std::to_string(KINDS) +
                                       " out of range: the library offers " + std::to_string(KINDS) + " targets";

const std::vector<std::string> DEMO = {};
const std::vector<std::string> UNPOWERED = {"power=off"};

const std::vector<CodeCase> CASES = {
    {"unknown TAP state", DEMO, [](uint32_t h) { return ZelJtag_tap_navigate(h, 16, 0, 0); }, 1,
     "TAP state 16 unknown: 0 to 15"},
    {"clocks in an unstable state", DEMO, [](uint32_t h) { return ZelJtag_tap_navigate(h, 5, 3, 0); }, 1,
     "clockRepeat 3 in Exit1-DR, which is not stable: 0, 1, 4, 6, 11 or 13"},
    {"unknown shift mode", DEMO, [](uint32_t h) { return shiftDr(h, 2, 1); }, 1,
     "shift mode 2 unknown: 0 (capture) or 1 (resume from Pause)"},
    {"exit state not allowed", DEMO, [](uint32_t h) { return shiftDr(h, 0, 4); }, 1,
     "exit state 4 (Shift-DR) not allowed: 0, 1, 6 or 13"},
    {"mode 1 outside Pause", DEMO, [](uint32_t h) { return shiftDr(h, 1, 1); }, 1,
     "shift mode 1 continues from Pause-DR, but the TAP is in Run-Test/Idle"},
    {"device index out of range", DEMO, [](uint32_t h) { return irLength(h, 5); }, 1,
     "device index 5 out of range: chain has 3 devices"},
    {"device shift out of range", DEMO,
     [](uint32_t h) {
         unsigned char b[4] = {0};
         return ZelJtag_tap_shiftDeviceDR(h, 3, 0, 1, nullptr, 8, b, b, nullptr, nullptr);
     },
     1, "device index 3 out of range: chain has 3 devices"},
    {"IR length 0", DEMO, [](uint32_t h) { return ZelJtag_tap_setIRLength(h, 0, 0); }, 1,
     "IR length 0 outside 1 to 32"},
    {"IR length 33", DEMO, [](uint32_t h) { return ZelJtag_tap_setIRLength(h, 0, 33); }, 1,
     "IR length 33 outside 1 to 32"},
    {"bypass of the wrong length", DEMO, [](uint32_t h) { return ZelJtag_tap_setBypassCmd(h, 0, "111"); }, 1,
     "bypass '111' for device 0: expected 4 binary digits"},
    {"bypass not binary", DEMO, [](uint32_t h) { return ZelJtag_tap_setBypassCmd(h, 1, "11x111"); }, 1,
     "bypass '11x111' for device 1: expected 6 binary digits"},
    {"malformed IDCODE", DEMO, [](uint32_t h) { return ZelJtag_tap_setDeviceIdcode(h, 0, "0x123456789"); }, 1,
     "IDCODE '0x123456789': expected hex (0x optional, up to 8 digits) or 32 binary digits"},
    {"unknown raw command", DEMO, [](uint32_t h) { return command(h, "reboot"); }, 1,
     "unknown raw command 'reboot': echo, version or chain"},
    {"unknown algorithm", DEMO, [](uint32_t h) { return ZelJtag_tap_autodetectChain(h, 2); }, 1,
     "algorithm 2 unknown: 0 (from the chain) or 1 (device database)"},
    {"unknown pin", DEMO, [](uint32_t h) { return ZelJtag_target_setPin(h, 6, 1); }, 1,
     "pin 6 unknown: 0 TCK, 1 TMS, 2 TDI, 3 TDO, 4 TRST, 5 SRST"},
    {"TDO driven", DEMO, [](uint32_t h) { return ZelJtag_target_setPin(h, 3, 1); }, 1, "pin 3 (TDO) is read only"},
    {"malformed device option", std::nullopt, [](uint32_t h) { return open(h, "virtual", {"device=0x3"}); }, 1,
     "target option 'device=0x3': expected device=IDCODE:IRLEN[:capture=BITS|hold][:bypass=sticky] with IDCODE in "
     "hex or none and IRLEN 2 to 32"},
    {"unknown device field", std::nullopt,
     [](uint32_t h) { return open(h, "virtual", {"device=0x3:4:bypass=stuck"}); }, 1,
     "target option 'device=0x3:4:bypass=stuck': expected device=IDCODE:IRLEN[:capture=BITS|hold][:bypass=sticky] "
     "with IDCODE in hex or none and IRLEN 2 to 32"},
    {"device field given twice", std::nullopt,
     [](uint32_t h) { return open(h, "virtual", {"device=0x3:4:capture=hold:capture=0001"}); }, 1,
     "target option 'device=0x3:4:capture=hold:capture=0001': expected "
     "device=IDCODE:IRLEN[:capture=BITS|hold][:bypass=sticky] with IDCODE in hex or none and IRLEN 2 to 32"},
    {"capture of the wrong length", std::nullopt,
     [](uint32_t h) { return open(h, "virtual", {"device=0x3:4:capture=01"}); }, 1,
     "target option 'device=0x3:4:capture=01': expected capture=hold or capture= and 4 binary digits, most "
     "significant first"},
    {"IDCODE with bit 0 clear", std::nullopt, [](uint32_t h) { return open(h, "virtual", {"device=0x2:4"}); }, 1,
     "target option 'device=0x2:4': an IDCODE has bit 0 set (a 0 there means no IDCODE: use none)"},
    {"second open", DEMO, [](uint32_t h) { return open(h, "virtual", {}); }, 1,
     "session SELF already has target 'virtual' open: close it first"},
    {"target index out of range", std::nullopt,
     [](uint32_t h) {
         uint32_t size = 0;
         return ZelJtag_session_getTargetXMLSizeByIndex(h, KINDS, &size);
     },
     1, INDEX_OUT_OF_RANGE.c_str()},
    {"destroyed handle", std::nullopt,
     [](uint32_t) {
         uint32_t h = 0;
         ZelJtag_session_create(nullptr, 0, nullptr, &h);
         ZelJtag_session_destroy(h);
         return ZelJtag_session_destroy(h);
     },
     2, nullptr},
    {"handle never created", std::nullopt, [](uint32_t) { return ZelJtag_target_close(0x7FFFFFFF); }, 2, nullptr},
    {"tap call without target", std::nullopt,
     [](uint32_t h) {
         uint32_t n = 0;
         return ZelJtag_tap_getDeviceCount(h, &n);
     },
     3, "session SELF has no open target"},
    {"close without target", std::nullopt, [](uint32_t h) { return ZelJtag_target_close(h); }, 3,
     "session SELF has no open target"},
    {"unlock without the lock", DEMO, [](uint32_t h) { return ZelJtag_target_unlock(h); }, 4,
     "session SELF does not hold the lock of target 'virtual' (free)"},
    {"power off: navigate", UNPOWERED, [](uint32_t h) { return ZelJtag_tap_navigate(h, 0, 0, 0); }, 9,
     "target 'virtual' has no power (opened with power=off)"},
    {"power off: shift", UNPOWERED, [](uint32_t h) { return shiftDr(h, 0, 1); }, 9,
     "target 'virtual' has no power (opened with power=off)"},
    {"power off: pin", UNPOWERED, [](uint32_t h) { return ZelJtag_target_setPin(h, 1, 1); }, 9,
     "target 'virtual' has no power (opened with power=off)"},
    {"power off: detection", UNPOWERED, [](uint32_t h) { return ZelJtag_tap_autodetectChain(h, 0); }, 9,
     "target 'virtual' has no power (opened with power=off)"},
    {"unknown target", std::nullopt, [](uint32_t h) { return open(h, "jtag0", {}); }, 10,
     "no target named 'jtag0': the library offers virtual, remote_bitbang"
#if defined(ZELJTAG_CABLE_XVC) && defined(ZELJTAG_CABLE_FTDI)
     ", xvc and ftdi"
#elif defined(ZELJTAG_CABLE_XVC)
     " and xvc"
#elif defined(ZELJTAG_CABLE_FTDI)
     " and ftdi"
#endif
    },
    {"unknown set_option key", DEMO, [](uint32_t h) { return ZelJtag_target_setOption(h, "speed", "1"); }, 16,
     "unknown target option 'speed': frequency, state, tck_count or svf"},
    {"read-only option", DEMO, [](uint32_t h) { return ZelJtag_target_setOption(h, "state", "Shift-DR"); }, 16,
     "target option 'state' is read only"},
    {"unknown get_option key", DEMO, [](uint32_t h) { return getOption(h, "speed"); }, 16,
     "unknown target option 'speed': frequency, state, tck_count or svf"},
    {"unknown open option", std::nullopt, [](uint32_t h) { return open(h, "virtual", {"cable=usb"}); }, 16,
     "unknown target option 'cable=usb': device, bsdl, power, frequency, nets, fault, trace or trace_limit"},
    {"frequency 0 at open", std::nullopt, [](uint32_t h) { return open(h, "virtual", {"frequency=0"}); }, 17,
     "TCK frequency '0' kHz outside 1 to 100000"},
    {"frequency above 100000", DEMO, [](uint32_t h) { return ZelJtag_target_setOption(h, "frequency", "100001"); }, 17,
     "TCK frequency '100001' kHz outside 1 to 100000"},
    {"frequency not a number", DEMO, [](uint32_t h) { return ZelJtag_target_setOption(h, "frequency", "fast"); }, 1,
     "TCK frequency 'fast': expected a whole number of kHz, 1 to 100000"},
    {"frequency not a number at open", std::nullopt, [](uint32_t h) { return open(h, "virtual", {"frequency=2.5"}); },
     1, "TCK frequency '2.5': expected a whole number of kHz, 1 to 100000"},
};

std::string withSelf(std::string text, uint32_t h) {
    const std::size_t at = text.find("SELF");
    if (at != std::string::npos) text.replace(at, 4, std::to_string(h));
    return text;
}

} // namespace

TEST(ResultCodes, EachFailureHasItsCodeAndSaysWhatFailed) {
    for (const CodeCase &c : CASES) {
        std::optional<Session> s;
        if (c.board)
            s.emplace(*c.board);
        else
            s.emplace();
        const uint32_t h = s->handle();
        messages().clear();
        EXPECT_EQ(c.call(h), failureStatus(c.code)) << c.what;
        if (c.message)
            EXPECT_EQ(lastError(h), withSelf(c.message, h)) << c.what;
        else
            EXPECT_TRUE(messages().empty()) << c.what << ": no session, no router";
    }
}

TEST(ResultCodes, AFailedCreateTellsItsRouterWithHandle0) {
    messages().clear();
    const char *options[] = {"trace=on"};
    uint32_t h = 77;
    EXPECT_EQ(ZelJtag_session_create(recordingRouter, 1, options, &h), failureStatus(1));
    EXPECT_EQ(h, 77u);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].handle, 0u);
    EXPECT_EQ(messages()[0].type, ZEL_MSG_ERROR);
    EXPECT_EQ(messages()[0].text, "unknown session option 'trace=on': svf=PATH or svf_tdo=0|1");
}

TEST(ResultCodes, TdoMismatchAfterTheRetriesIsCode7NamingTheBit) {
    Session s(DEMO_BOARD);
    const uint32_t h = s.handle();
    ASSERT_EQ(ZelJtag_target_setWaitTimeAndRetries(h, 10, 2), 0u);
    s.navigate(TLR);
    // Expect device 0's IDCODE 0x14C40A25 with bit 3 flipped.
    unsigned char in[4] = {0}, expected[4] = {0x2D, 0x0A, 0xC4, 0x14}, mask[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    const uint64_t before = zel::api::boardOf(h)->timePs();
    EXPECT_EQ(ZelJtag_tap_shiftDeviceDR(h, 0, 0, 1, nullptr, 32, in, expected, nullptr, mask), failureStatus(7));
    EXPECT_EQ(lastError(h), "TDO mismatch at bit 3: expected 1, read 0 (3 attempts)");
    EXPECT_EQ(expected[0], 0x25);                                       // the buffer returns what was captured
    EXPECT_GE(zel::api::boardOf(h)->timePs() - before, 20u * 1000000u); // two waits of 10 us between
}
