// The argument getters on arbitrary text: they either return a value that
// agrees with an independent reading of the text, or throw the usage error.
#include <climits>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "fuzz_support.h"
#include "zeltcl/Zel_TclArgs.h"

namespace {

const char USAGE[] = "fuzz usage";

bool allOf(const std::string &s, const char *set) {
    return s.find_first_not_of(set) == std::string::npos;
}

template <class F> bool throwsUsage(F &&f) {
    try {
        f();
    } catch (const std::logic_error &e) {
        FUZZ_CHECK(std::string(e.what()) == std::string("Usage: ") + USAGE);
        return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Tcl_Interp *interp = fuzzInterp();
    const std::string text(reinterpret_cast<const char *>(data), size);
    Tcl_Obj *objv[3] = {Tcl_NewStringObj("cmd", -1), Tcl_NewStringObj("sub", -1),
                        Tcl_NewStringObj(text.data(), static_cast<int>(text.size()))};
    for (Tcl_Obj *o : objv) Tcl_IncrRefCount(o);
    ZelRT::Zel_TclArgs args(interp, 3, objv, USAGE, 3, 3);
    const std::string s = Tcl_GetString(objv[2]); // what the getters see

    // Unsigned: digits only, and a value that fits 32 bits.
    {
        unsigned v = 0;
        const bool failed = throwsUsage([&] { v = args.getUIntArg(2); });
        const bool digits = allOf(s, "0123456789");
        if (!digits) FUZZ_CHECK(failed);
        if (!failed) FUZZ_CHECK(v == std::strtoull(s.c_str(), nullptr, 10));
    }
    // Signed: digits and '-' only; the value is read from the start.
    {
        int v = 0;
        const bool failed = throwsUsage([&] { v = args.getIntArg(2); });
        if (!allOf(s, "0123456789-")) FUZZ_CHECK(failed);
        if (!failed) {
            const char *p = s.c_str();
            long long expect = 0;
            bool neg = *p == '-';
            if (neg) ++p;
            while (*p >= '0' && *p <= '9') expect = expect * 10 + (*p++ - '0');
            FUZZ_CHECK(v == (neg ? -expect : expect));
        }
    }
    // Double: digits and '.' only.
    {
        const bool failed = throwsUsage([&] { (void)args.getDoubleArg(2); });
        FUZZ_CHECK(failed == !allOf(s, "0123456789."));
    }
    // 64-bit: digits only, wrapping.
    {
        unsigned long long v = 0;
        const bool failed = throwsUsage([&] { v = args.getULongLongArg(2); });
        FUZZ_CHECK(failed == !allOf(s, "0123456789"));
        if (!failed) {
            unsigned long long expect = 0;
            for (char c : s) expect = expect * 10 + static_cast<unsigned>(c - '0');
            FUZZ_CHECK(v == expect);
        }
    }
    // Hex: optional prefix, hex digits; the last eight digits survive.
    {
        unsigned v = 0;
        const bool failed = throwsUsage([&] { v = args.getHexUIntArg(2); });
        std::string digits = s;
        if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.erase(0, 2);
        const bool ok = allOf(digits, "0123456789abcdefABCDEF");
        FUZZ_CHECK(failed == !ok);
        if (ok) {
            const std::string tail = digits.size() > 8 ? digits.substr(digits.size() - 8) : digits;
            FUZZ_CHECK(v == (tail.empty() ? 0u : static_cast<unsigned>(std::strtoul(tail.c_str(), nullptr, 16))));
        }
    }
    // Session handle: the prefix, then a decimal number.
    {
        const bool failed = throwsUsage([&] { (void)args.getSessionHandleArg(2); });
        if (s.compare(0, 9, "ZelHandle") != 0) FUZZ_CHECK(failed);
    }
    // Lists: the element count stays within the bounds asked for.
    {
        Tcl_Size count = -1;
        if (!throwsUsage([&] { (void)args.getTclListArg(2, &count, 0, 3); })) FUZZ_CHECK(count >= 0 && count <= 3);
    }
    // Byte arrays never fail.
    {
        Tcl_Size count = -1;
        (void)args.getByteArrayArg(2, &count);
        FUZZ_CHECK(count >= 0);
    }
    for (Tcl_Obj *o : objv) Tcl_DecrRefCount(o);
    return 0;
}
