#include "util/Idcode.h"

#include <cstdio>

namespace zel::jtag {

bool parseIdcode(std::string_view text, uint32_t &idcode) {
    if (text.size() == 32 && text.find_first_not_of("01") == std::string_view::npos) {
        uint32_t v = 0;
        for (char c : text) v = (v << 1) | static_cast<uint32_t>(c == '1');
        idcode = v;
        return true;
    }
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    if (text.empty() || text.size() > 8) return false;
    uint32_t v = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    idcode = v;
    return true;
}

std::string idcodeText(uint32_t idcode) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", idcode);
    return text;
}

} // namespace zel::jtag
