/*
 * The words of the Xilinx Virtual Cable protocol 1.0, as both our client
 * and our server speak it (TCP; commands back to back, replies in order):
 *   "getinfo:"                          -> "xvcServer_v1.0:N\n", N the most
 *                                          bytes of one vector of a shift
 *   "settck:" period(4)                 -> period(4): TCK period in ns, set
 *   "shift:" bits(4) TMS(n) TDI(n)      -> TDO(n), n = ceil(bits / 8)
 * Numbers are 32-bit little-endian; vectors LSB first, bit 0 the first
 * cycle.
 */
#ifndef ZEL_UTIL_XVC_H
#define ZEL_UTIL_XVC_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zel::xvc {

/* The TCP port of the protocol. */
constexpr uint16_t DEFAULT_PORT = 2542;

constexpr std::string_view GETINFO = "getinfo:";
constexpr std::string_view SETTCK = "settck:";
constexpr std::string_view SHIFT = "shift:";

/* The getinfo: reply for vectors of at most maxBytes. */
inline std::string infoText(uint32_t maxBytes) { return "xvcServer_v1.0:" + std::to_string(maxBytes) + "\n"; }

/* N of a getinfo: reply (without its "\n"), none when the text is not
 * "xvcServer_v1.0:" and a decimal number from 1 to 2^31. */
std::optional<uint32_t> parseInfo(std::string_view reply);

inline void putU32(std::string &out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline uint32_t getU32(const char *p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(p[i]);
    return v;
}

/* The TCK period in ns for a frequency in kHz (at least 1 ns), and back. */
inline uint32_t periodNs(uint32_t kHz) { return kHz >= 1000000 ? 1 : 1000000 / kHz; }
inline uint32_t kHzOf(uint32_t periodNs) { return periodNs >= 1000000 ? 1 : 1000000 / periodNs; }

/* What a peer sent, for a message: printable, cut after `most` bytes. */
std::string quoted(std::string_view bytes, std::size_t most = 64);

} // namespace zel::xvc

#endif
