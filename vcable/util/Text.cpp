#include "util/Text.h"

#include <algorithm>
#include <cstring>

namespace zel::api {

void copyText(const std::string &text, char *buf, uint32_t capacity) {
    if (!buf || capacity == 0) return;
    const std::size_t n = std::min<std::size_t>(text.size(), capacity - 1u);
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
}

std::string xmlEscape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

bool parseDecimal(std::string_view text, uint64_t max, uint64_t &value) {
    if (text.empty() || text.size() > 19) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > max) return false;
    value = v;
    return true;
}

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

bool splitOption(std::string_view option, std::string &key, std::string &value) {
    const std::size_t eq = option.find('=');
    if (eq == std::string_view::npos) {
        key = std::string(option);
        value.clear();
        return false;
    }
    key = std::string(option.substr(0, eq));
    value = std::string(option.substr(eq + 1));
    return true;
}

} // namespace zel::api
