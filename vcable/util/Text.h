/* Texts in and out of the library calls. */
#ifndef ZEL_UTIL_TEXT_H
#define ZEL_UTIL_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zel {

/* Writes at most capacity - 1 characters of text and a NUL into buf;
 * nothing when capacity is 0. */
void copyText(const std::string &text, char *buf, uint32_t capacity);

/* The text with & < > " ' as XML entities, for an attribute value. */
std::string xmlEscape(std::string_view text);

/* A decimal number of digits only, at most max. */
bool parseDecimal(std::string_view text, uint64_t max, uint64_t &value);

/* A hex number of 1 to maxDigits digits (at most 16), "0x" or "0X" before
 * them optional. */
bool parseHex(std::string_view text, std::size_t maxDigits, uint64_t &value);

/* "key=value" split at the first '='; false when there is none. */
bool splitOption(std::string_view option, std::string &key, std::string &value);

/* Text quoted from outside (a file, a peer), with control characters
 * written as \xNN: a message goes on as a C string, which a NUL byte would
 * cut short. */
std::string printable(std::string_view text);

/* The text of a C string argument, "" for null. */
inline std::string textOf(const char *s) { return s ? std::string(s) : std::string(); }

} // namespace zel

#endif
