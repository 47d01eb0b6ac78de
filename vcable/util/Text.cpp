#include "util/Text.h"

#include <algorithm>
#include <cstring>

namespace zel {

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

bool parseHex(std::string_view text, std::size_t maxDigits, uint64_t &value) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    if (text.empty() || text.size() > maxDigits || text.size() > 16) return false;
    uint64_t v = 0;
    for (char c : text) {
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        v = v << 4 | d;
    }
    value = v;
    return true;
}

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            static const char hex[] = "0123456789ABCDEF";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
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

} // namespace zel
