#include "util/Idcode.h"

#include <cstdio>

#include "util/Text.h"

namespace zel::jtag {

bool parseIdcode(std::string_view text, uint32_t &idcode) {
    if (text.size() == 32 && text.find_first_not_of("01") == std::string_view::npos) {
        uint32_t v = 0;
        for (char c : text) v = (v << 1) | static_cast<uint32_t>(c == '1');
        idcode = v;
        return true;
    }
    uint64_t v = 0;
    if (!parseHex(text, 8, v)) return false;
    idcode = static_cast<uint32_t>(v);
    return true;
}

std::string idcodeText(uint32_t idcode) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", idcode);
    return text;
}

} // namespace zel::jtag
