/* The JTAG wires by the numbers the library's pin calls use. */
#ifndef ZEL_UTIL_PIN_H
#define ZEL_UTIL_PIN_H

#include <cstdint>

namespace zel {

enum class Pin : uint32_t { Tck = 0, Tms = 1, Tdi = 2, Tdo = 3, Trst = 4, Srst = 5 };
constexpr uint32_t PIN_COUNT = 6;

} // namespace zel

#endif
