#include "db/DeviceDatabase.h"

#include <stdexcept>

namespace zel::db {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && (isBlank(s.front()) || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (isBlank(s.back()) || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

/* The next blank-separated field of `rest`, which loses it. */
std::string_view takeField(std::string_view &rest) {
    rest = trim(rest);
    std::size_t end = 0;
    while (end < rest.size() && !isBlank(rest[end]))
        ++end;
    std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end);
    return field;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool hasHexPrefix(std::string_view s) { return s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'); }

bool isBinary(std::string_view s) { return s.find_first_not_of("01") == std::string_view::npos; }

/* 32 characters of 0, 1 and (when allowX) X, bit 31 first. */
bool parseBits(std::string_view s, bool allowX, uint32_t &value, uint32_t &mask) {
    if (s.size() != 32)
        return false;
    value = mask = 0;
    for (char c : s) {
        value <<= 1;
        mask <<= 1;
        if (c == '0' || c == '1') {
            value |= uint32_t(c - '0');
            mask |= 1;
        } else if (!(allowX && (c == 'x' || c == 'X'))) {
            return false;
        }
    }
    return true;
}

/* 1 to 8 hex digits after an optional 0x; X digits (when allowX) open. */
bool parseHex(std::string_view s, bool allowX, uint32_t &value, uint32_t &mask) {
    if (hasHexPrefix(s))
        s.remove_prefix(2);
    if (s.empty() || s.size() > 8)
        return false;
    value = mask = 0;
    for (char c : s) {
        value <<= 4;
        mask <<= 4;
        int d = hexDigit(c);
        if (d >= 0) {
            value |= uint32_t(d);
            mask |= 0xF;
        } else if (!(allowX && (c == 'x' || c == 'X'))) {
            return false;
        }
    }
    // Digits not written are leading zeros, and fixed as such.
    mask |= s.size() == 8 ? 0 : ~uint32_t(0) << (4 * s.size());
    return true;
}

} // namespace

bool DeviceDatabase::parsePattern(std::string_view text, uint32_t &value, uint32_t &mask) {
    if (!hasHexPrefix(text) && text.size() == 32)
        return parseBits(text, true, value, mask);
    return parseHex(text, true, value, mask);
}

namespace {

std::string checkEntry(const Entry &entry) {
    if (entry.irLength < 1 || entry.irLength > MAX_IR_LENGTH)
        return "IR length " + std::to_string(entry.irLength) + " is not 1 to " + std::to_string(MAX_IR_LENGTH);
    if (entry.bypass.size() != std::size_t(entry.irLength) || !isBinary(entry.bypass))
        return "bypass '" + entry.bypass + "' is not " + std::to_string(entry.irLength) + " binary digits";
    return std::string();
}

} // namespace

void DeviceDatabase::add(const Entry &entry) {
    std::string problem = checkEntry(entry);
    if (!problem.empty())
        throw std::invalid_argument(entry.name + ": " + problem);
    entries_.push_back(entry);
    entries_.back().value &= entry.mask;
}

void DeviceDatabase::addDeviceData(std::string_view text, const std::string &file) {
    std::vector<Entry> fresh;
    int line = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        ++line;
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view rest = text.substr(pos, end - pos);
        pos = end + 1;
        rest = rest.substr(0, rest.find('#'));
        if (trim(rest).empty())
            continue;

        auto fail = [&](const std::string &reason) { throw bsdl::ParseError(file, line, reason); };
        std::string_view pattern = takeField(rest);
        std::string_view irText = takeField(rest);
        std::string_view bypass = takeField(rest);
        std::string_view name = trim(rest);
        if (name.empty())
            fail("expected PATTERN IRLEN BYPASS NAME");
        Entry e;
        if (!parsePattern(pattern, e.value, e.mask))
            fail("pattern '" + std::string(pattern) + "' is neither 32 characters of 0, 1 and X nor hex");
        bool digits = !irText.empty() && irText.size() <= 2 &&
                      irText.find_first_not_of("0123456789") == std::string_view::npos;
        e.irLength = digits ? std::stoi(std::string(irText)) : 0;
        if (e.irLength < 1 || e.irLength > MAX_IR_LENGTH)
            fail("IR length '" + std::string(irText) + "' is not 1 to " + std::to_string(MAX_IR_LENGTH));
        e.bypass = std::string(bypass);
        e.name = std::string(name);
        std::string problem = checkEntry(e);
        if (!problem.empty())
            fail(problem);
        e.value &= e.mask;
        fresh.push_back(std::move(e));
    }
    entries_.insert(entries_.end(), fresh.begin(), fresh.end());
}

void DeviceDatabase::addBsdl(const bsdl::Device &device) {
    if (device.idcodes.empty())
        return;
    if (device.irLength > MAX_IR_LENGTH)
        throw std::invalid_argument(device.entity + ": INSTRUCTION_LENGTH " + std::to_string(device.irLength) +
                                    " is above " + std::to_string(MAX_IR_LENGTH) + ", the most a device may have here");
    std::vector<Entry> fresh;
    for (const std::string &pattern : device.idcodes) {
        Entry e;
        if (!parsePattern(pattern, e.value, e.mask))
            throw std::invalid_argument(device.entity + ": IDCODE pattern '" + pattern + "' is not 32 bits");
        e.irLength = device.irLength;
        e.bypass = device.bypassOpcode();
        e.name = device.entity;
        std::string problem = checkEntry(e);
        if (!problem.empty())
            throw std::invalid_argument(device.entity + ": " + problem);
        fresh.push_back(std::move(e));
    }
    entries_.insert(entries_.end(), fresh.begin(), fresh.end());
}

const Entry *DeviceDatabase::lookup(uint32_t idcode) const {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if ((idcode & it->mask) == it->value)
            return &*it;
    return nullptr;
}

} // namespace zel::db
