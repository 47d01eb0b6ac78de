#include "util/Options.h"

#include <algorithm>

#include "util/Failure.h"
#include "util/Text.h"

namespace zel {

std::vector<Option> splitOptions(int32_t count, const char *const *options, const std::vector<std::string> &keys) {
    if (count < 0) throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS, "option count " + std::to_string(count) + " < 0");
    if (count > 0 && !options)
        throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS, "option count " + std::to_string(count) + " without options");
    std::vector<Option> split;
    for (int32_t i = 0; i < count; ++i) {
        if (!options[i])
            throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS, "target option " + std::to_string(i) + " is null");
        Option o;
        o.text = options[i];
        const bool hasValue = splitOption(o.text, o.key, o.value);
        if (std::find(keys.begin(), keys.end(), o.key) == keys.end()) {
            std::string names;
            for (std::size_t k = 0; k < keys.size(); ++k)
                names += (k == 0 ? "" : k + 1 == keys.size() ? " or " : ", ") + keys[k];
            throw Failure(ZEL_RESULT_CODE_INVALID_TARGET_OPTION, "unknown target option '" + o.text + "': " + names);
        }
        if (!hasValue) malformedOption(o, "expected " + o.key + "=VALUE");
        split.push_back(std::move(o));
    }
    return split;
}

void malformedOption(const Option &option, const std::string &expected) {
    throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS, "target option '" + option.text + "': " + expected);
}

uint32_t parseFrequency(const std::string &text) {
    // Code 17 is for a frequency the cable cannot run at; a text that is
    // no number at all is a malformed argument.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS, "TCK frequency '" + printable(text) +
                                                             "': expected a whole number of kHz, 1 to " +
                                                             std::to_string(MAX_KHZ));
    uint64_t kHz = 0;
    if (!parseDecimal(text, MAX_KHZ, kHz) || kHz == 0)
        throw Failure(ZEL_RESULT_CODE_INVALID_TARGET_SPEED,
                      "TCK frequency '" + text + "' kHz outside 1 to " + std::to_string(MAX_KHZ));
    return static_cast<uint32_t>(kHz);
}

uint64_t positiveOption(const Option &option, uint64_t max, const std::string &expected) {
    uint64_t number = 0;
    if (!parseDecimal(option.value, max, number) || number == 0) malformedOption(option, expected);
    return number;
}

} // namespace zel
