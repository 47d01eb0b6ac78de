/* IDCODEs as text, and the IEEE 1149.1 limits every layer checks against. */
#ifndef ZEL_UTIL_IDCODE_H
#define ZEL_UTIL_IDCODE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zel::jtag {

/* The longest instruction register the library handles. */
constexpr int MAX_IR_LENGTH = 32;

/* The most devices a board holds, and so the longest chain detection looks
 * for. */
constexpr std::size_t MAX_CHAIN_DEVICES = 256;

/* An IDCODE: hex with an optional 0x or 0X and 1 to 8 digits, or exactly
 * 32 binary digits. */
bool parseIdcode(std::string_view text, uint32_t &idcode);

/* "0x" and 8 upper-case hex digits. */
std::string idcodeText(uint32_t idcode);

} // namespace zel::jtag

#endif
