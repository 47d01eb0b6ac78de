/*
 * The option strings of a target open, "key=value" each. Of "virtual":
 *   device=IDCODE:IRLEN  a device (IDCODE hex, or "none"; IRLEN 2 to 32)
 *   bsdl=PATH            a device described by a BSDL file
 *   power=off|on         whether the board has power (on by default)
 *   frequency=KHZ        TCK frequency, 1 to 100000 (10000 by default)
 * Devices come in device-index order (device 0 nearest TDO). Without a
 * device option the board is the demo board. Of "remote_bitbang":
 *   host=HOST            the server's address (127.0.0.1 by default)
 *   port=PORT            its TCP port, 1 to 65535 (44853 by default)
 *   timeout=MS           for the connection and each answer, 1 to 600000
 *                        (5000 by default)
 *   frequency=KHZ        as above; the protocol cannot set it, it is noted
 */
#ifndef ZEL_API_TARGETOPTIONS_H
#define ZEL_API_TARGETOPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "cable/Bitbang.h"
#include "sim/DeviceModel.h"

namespace zel::api {

constexpr uint32_t DEFAULT_KHZ = 10000;
constexpr uint32_t MAX_KHZ = 100000;

struct BoardConfig {
    std::vector<jtag::DeviceModel> devices;
    bool demo = true;
    bool powered = true;
    uint32_t kHz = DEFAULT_KHZ;
    std::vector<std::string> options; // the strings as given
};

/* Throws Failure: code 16 for an unknown key, 17 for a frequency that is no
 * number from 1 to 100000, 1 for a malformed value, array or BSDL file, 7
 * for a BSDL file that cannot be read. */
BoardConfig parseBoardOptions(int32_t count, const char *const *options);

struct RemoteConfig {
    std::string host = "127.0.0.1";
    uint16_t port = cable::bitbang::DEFAULT_PORT;
    int timeoutMs = 5000;
    uint32_t kHz = DEFAULT_KHZ;
    std::vector<std::string> options; // the strings as given
};

/* Throws Failure: code 16 for an unknown key, 17 for a bad frequency, 1 for
 * a malformed value. */
RemoteConfig parseRemoteOptions(int32_t count, const char *const *options);

/* A TCK frequency text in kHz; throws Failure 17 when it is not 1 to 100000. */
uint32_t parseFrequency(const std::string &text);

} // namespace zel::api

#endif
