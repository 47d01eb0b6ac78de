/* A small harness over the ZelJtag_* functions: a session with a recording
 * router and an open target, and shifts of up to 64 bits as numbers. */
#ifndef ZEL_TEST_HARNESS_H
#define ZEL_TEST_HARNESS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ZelJtag.h"

namespace zeltest {

struct Message {
    uint32_t handle;
    int32_t type;
    std::string text;
};

/* Every message any router got, in order. */
std::vector<Message> &messages();
void recordingRouter(uint32_t handle, int32_t type, const char *text);
/* The text of the last Error message for `handle`, "" when none. */
std::string lastError(uint32_t handle);

inline uint32_t codeOf(uint32_t status) { return status & ZEL_RESULT_CODE_MASK; }
inline uint32_t failureStatus(uint32_t code) { return ZEL_FAILURE_BIT | code; }
inline bool failed(uint32_t status) { return (status & ZEL_FAILURE_BIT) != 0; }

constexpr uint32_t TLR = 0, RTI = 1, SHIFT_DR = 4, PAUSE_DR = 6, SHIFT_IR = 11, PAUSE_IR = 13;

/* No board options: the demo board. */
inline const std::vector<std::string> DEMO_BOARD;

/* A session, and with options a target opened on it; destroyed at the end. */
class Session {
public:
    Session();
    explicit Session(const std::vector<std::string> &options, const char *target = "virtual");
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    uint32_t handle() const { return handle_; }
    uint32_t open(const std::vector<std::string> &options, const char *target = "virtual");

    /* Shifts through the whole chain; the result is what came out of TDO.
     * They fail the test when the library reports failure. */
    uint64_t ir(uint32_t bits, uint64_t tdi, uint32_t exit = RTI, uint32_t mode = 0);
    uint64_t dr(uint32_t bits, uint64_t tdi, uint32_t exit = RTI, uint32_t mode = 0);
    uint64_t deviceIr(uint32_t device, uint32_t bits, uint64_t tdi, uint32_t exit = RTI);
    uint64_t deviceDr(uint32_t device, uint32_t bits, uint64_t tdi, uint32_t exit = RTI);
    void navigate(uint32_t state, uint32_t clocks = 0);
    std::string state();
    std::string idcode(uint32_t device);
    uint32_t irLength(uint32_t device);
    uint32_t deviceCount();

private:
    uint32_t handle_ = 0;
};

/* The bytes of the file at path; empty when it cannot be read. */
std::string readFile(const std::string &path);

/* Bit strings as byte vectors, bit i = bit i%8 of byte i/8. */
std::vector<uint8_t> bitsOf(uint64_t value, std::size_t bits);
uint64_t valueOf(const std::vector<uint8_t> &bytes, std::size_t bits);

} // namespace zeltest

#endif
