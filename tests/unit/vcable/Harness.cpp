#include "Harness.h"

#include <cstring>
#include <fstream>
#include <sstream>

namespace zeltest {

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<Message> &messages() {
    static std::vector<Message> m;
    return m;
}

void recordingRouter(uint32_t handle, int32_t type, const char *text) {
    messages().push_back({handle, type, text ? text : ""});
}

std::string lastError(uint32_t handle) {
    for (auto it = messages().rbegin(); it != messages().rend(); ++it)
        if (it->handle == handle && it->type == ZEL_MSG_ERROR) return it->text;
    return "";
}

std::vector<uint8_t> bitsOf(uint64_t value, std::size_t bits) {
    std::vector<uint8_t> b((bits + 7) / 8 + 1, 0);
    for (std::size_t i = 0; i < bits && i < 64; ++i)
        if ((value >> i) & 1u) b[i / 8] = static_cast<uint8_t>(b[i / 8] | (1u << (i % 8)));
    return b;
}

uint64_t valueOf(const std::vector<uint8_t> &bytes, std::size_t bits) {
    uint64_t v = 0;
    for (std::size_t i = 0; i < bits && i < 64; ++i) v |= static_cast<uint64_t>((bytes[i / 8] >> (i % 8)) & 1u) << i;
    return v;
}

Session::Session() { EXPECT_EQ(ZelJtag_session_create(recordingRouter, 0, nullptr, &handle_), 0u); }

Session::Session(const std::vector<std::string> &options, const char *target) : Session() {
    EXPECT_EQ(open(options, target), 0u) << lastError(handle_);
}

Session::~Session() { ZelJtag_session_destroy(handle_); }

uint32_t Session::open(const std::vector<std::string> &options, const char *target) {
    std::vector<const char *> texts;
    for (const std::string &o : options) texts.push_back(o.c_str());
    ZelJtag_TargetInfo info;
    return ZelJtag_target_open(handle_, target, nullptr, static_cast<int32_t>(texts.size()), texts.data(), &info);
}

namespace {

using ShiftFn = uint32_t (*)(uint32_t, uint32_t, uint32_t, ZelJtag_ProgressFn, uint32_t, const unsigned char *,
                             unsigned char *, const unsigned char *, const unsigned char *);
using DeviceShiftFn = uint32_t (*)(uint32_t, uint32_t, uint32_t, uint32_t, ZelJtag_ProgressFn, uint32_t,
                                   const unsigned char *, unsigned char *, const unsigned char *,
                                   const unsigned char *);

uint64_t chainShift(ShiftFn fn, uint32_t h, uint32_t bits, uint64_t tdi, uint32_t exit, uint32_t mode) {
    std::vector<uint8_t> in = bitsOf(tdi, bits), out(in.size(), 0);
    const uint32_t status = fn(h, mode, exit, nullptr, bits, in.data(), out.data(), nullptr, nullptr);
    EXPECT_EQ(status, 0u) << lastError(h);
    return valueOf(out, bits);
}

uint64_t deviceShift(DeviceShiftFn fn, uint32_t h, uint32_t device, uint32_t bits, uint64_t tdi, uint32_t exit) {
    std::vector<uint8_t> in = bitsOf(tdi, bits), out(in.size(), 0);
    const uint32_t status = fn(h, device, 0, exit, nullptr, bits, in.data(), out.data(), nullptr, nullptr);
    EXPECT_EQ(status, 0u) << lastError(h);
    return valueOf(out, bits);
}

} // namespace

uint64_t Session::ir(uint32_t bits, uint64_t tdi, uint32_t exit, uint32_t mode) {
    return chainShift(ZelJtag_tap_shiftChainIR, handle_, bits, tdi, exit, mode);
}
uint64_t Session::dr(uint32_t bits, uint64_t tdi, uint32_t exit, uint32_t mode) {
    return chainShift(ZelJtag_tap_shiftChainDR, handle_, bits, tdi, exit, mode);
}
uint64_t Session::deviceIr(uint32_t device, uint32_t bits, uint64_t tdi, uint32_t exit) {
    return deviceShift(ZelJtag_tap_shiftDeviceIR, handle_, device, bits, tdi, exit);
}
uint64_t Session::deviceDr(uint32_t device, uint32_t bits, uint64_t tdi, uint32_t exit) {
    return deviceShift(ZelJtag_tap_shiftDeviceDR, handle_, device, bits, tdi, exit);
}

void Session::navigate(uint32_t state, uint32_t clocks) {
    EXPECT_EQ(ZelJtag_tap_navigate(handle_, state, clocks, 0), 0u) << lastError(handle_);
}

std::string Session::state() {
    char value[64] = {0};
    uint32_t length = sizeof value;
    EXPECT_EQ(ZelJtag_target_getOption(handle_, "state", value, &length), 0u) << lastError(handle_);
    return value;
}

std::string Session::idcode(uint32_t device) {
    char text[128] = {0};
    EXPECT_EQ(ZelJtag_tap_getDeviceIdcode(handle_, device, text, sizeof text), 0u) << lastError(handle_);
    return text;
}

uint32_t Session::irLength(uint32_t device) {
    uint32_t length = 0;
    EXPECT_EQ(ZelJtag_tap_getIRLength(handle_, device, &length), 0u) << lastError(handle_);
    return length;
}

uint32_t Session::deviceCount() {
    uint32_t count = 0;
    EXPECT_EQ(ZelJtag_tap_getDeviceCount(handle_, &count), 0u) << lastError(handle_);
    return count;
}

} // namespace zeltest
