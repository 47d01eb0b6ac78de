/*
 * "key=value" option strings as every cable kind and the board take them,
 * and the TCK frequency they share. Failures throw Failure: code 16 for an
 * unknown key, 17 for a frequency that is no number from 1 to 100000, 1 for
 * a malformed array or value.
 */
#ifndef ZEL_UTIL_OPTIONS_H
#define ZEL_UTIL_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

namespace zel {

constexpr uint32_t DEFAULT_KHZ = 10000;
constexpr uint32_t MAX_KHZ = 100000;

struct Option {
    std::string text; // as given, "key=value"
    std::string key, value;
};

/* The options, after the checks every kind shares: a sane array, each key
 * one of `keys`, a value after each. */
std::vector<Option> splitOptions(int32_t count, const char *const *options, const std::vector<std::string> &keys);

/* Failure 1: "target option 'TEXT': expected". */
[[noreturn]] void malformedOption(const Option &option, const std::string &expected);

/* A TCK frequency text in kHz: Failure 1 when it is no decimal number,
 * 17 when it is not 1 to 100000. */
uint32_t parseFrequency(const std::string &text);

/* A decimal value from 1 to max, else malformedOption(option, expected). */
uint64_t positiveOption(const Option &option, uint64_t max, const std::string &expected);

} // namespace zel

#endif
